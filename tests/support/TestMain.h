#pragma once

#include <QApplication>
#include <QTest>

#include "TryPatience.h"

// QTEST_MAIN, plus the attribute the web engine needs before the application exists.
#define CORLUNE_TEST_MAIN(TestObject)                                                              \
    int main(int argc, char* argv[]) {                                                             \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);                                \
        QApplication app(argc, argv);                                                              \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
