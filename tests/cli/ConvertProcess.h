#pragma once
// corlune-convert run as the user runs it: a real process, its input written to its standard
// input, its exit code and both outputs kept. CORLUNE_CONVERT is the built program's path.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

struct Outcome {
    int code = -1; // -1: it did not start, did not end within ten minutes, or crashed
    QByteArray out;
    QByteArray err;
};

inline Outcome runConvert(const QStringList& arguments, const QByteArray& input = {},
                          const QString& folder = {}) {
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(QStringLiteral(CORLUNE_CONVERT), arguments);
    if (!process.waitForStarted(10000))
        return {};
    process.write(input);
    process.closeWriteChannel();
    // Generous: a 64 MiB record takes half a minute on a loaded machine, and a hang still ends.
    if (!process.waitForFinished(600000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    Outcome o;
    o.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    o.out = process.readAllStandardOutput();
    o.err = process.readAllStandardError();
    return o;
}
