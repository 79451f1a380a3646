#include "Application.h"

#include "AppTitle.h"
#include "version.h"

#include <QApplication>
#include <QIcon>

namespace corlune {

void prepareApplicationAttributes() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void prepareApplication(QApplication& app) {
    app.setApplicationName(applicationTitle(QCoreApplication::applicationFilePath()));
    app.setApplicationVersion(QString::fromLatin1(kFileVersion));
    app.setWindowIcon(QIcon(QStringLiteral(":/corlune/corlune.png")));
}

} // namespace corlune
