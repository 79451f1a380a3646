#pragma once

#include "Datum.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryFile>

#include <span>

// The gcoord side of the offline benches: one of the Node.js scripts beside them, run on the same
// points as the engine.
namespace corlune::bench {

/// Writes points to a temporary file as float64 pairs (longitude, latitude) in the machine's
/// order, runs `node SCRIPT FILE ARGS...` in gcoord's production build and returns the JSON
/// object it prints; on failure an empty object, and why says what failed.
inline QJsonObject runGcoordScript(const char* script, std::span<const geodesy::Position> points,
                                   const QStringList& args, QString& why) {
    QTemporaryFile file;
    if (!file.open()) {
        why = QStringLiteral("cannot create the points file: ") + file.errorString();
        return {};
    }
    static_assert(sizeof(geodesy::Position) == 2 * sizeof(double));
    const auto bytes = static_cast<qint64>(points.size_bytes());
    if (file.write(reinterpret_cast<const char*>(points.data()), bytes) != bytes || !file.flush()) {
        why = QStringLiteral("cannot write the points file: ") + file.errorString();
        return {};
    }
    QProcess node;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODE_ENV"), QStringLiteral("production")); // gcoord's fastest build
    node.setProcessEnvironment(env);
    node.start(QStringLiteral("node"),
               QStringList{QString::fromUtf8(script), file.fileName()} + args);
    if (!node.waitForFinished(-1) || node.exitStatus() != QProcess::NormalExit ||
        node.exitCode() != 0) {
        why = QStringLiteral("node failed: ") + node.errorString() + QLatin1Char('\n') +
              QString::fromLocal8Bit(node.readAllStandardError()).trimmed();
        return {};
    }
    return QJsonDocument::fromJson(node.readAllStandardOutput()).object();
}

} // namespace corlune::bench
