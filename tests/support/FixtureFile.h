#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// A small fixture written for one case into the test's own folder; returns its path.
inline QString writeFixture(const QTemporaryDir& dir, const QString& name,
                            const QByteArray& content) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) < 0)
        qFatal("cannot write the fixture %s", qPrintable(path));
    return path;
}
