/*
 * Turns a fix record and a feed's status into the single lines shown to the user. Each line is
 * built as a list of parts joined by " · ". Parts come only from fields that hold a value, so an
 * absent value drops its part rather than showing zero or a blank. The status line adds fault
 * counts in every state.
 */
#include "FixSummary.h"

#include <QStringList>

namespace corlune::feed {

using formats::FixKind;
using formats::GnssSystem;

// The final return is reached only for a value outside the listed enumerators, and gives an empty
// text.
QString fixKindText(FixKind kind) {
    switch (kind) {
    case FixKind::None:
        return QStringLiteral("无定位");
    case FixKind::Fix:
        return QStringLiteral("单点定位");
    case FixKind::Fix2D:
        return QStringLiteral("2D");
    case FixKind::Fix3D:
        return QStringLiteral("3D");
    case FixKind::Dgps:
        return QStringLiteral("DGPS");
    case FixKind::RtkFixed:
        return QStringLiteral("RTK 固定");
    case FixKind::RtkFloat:
        return QStringLiteral("RTK 浮点");
    }
    return {};
}

namespace {

// What the receiver says besides the satellites, each only where it gives it: PDOP and VDOP,
// speed over ground in km/h and course, altitude above sea level, and GST's deviations.
void motionAndErrorText(const formats::NmeaFix& fix, QStringList& parts) {
    if (fix.pdop)
        parts << QStringLiteral("PDOP %1").arg(*fix.pdop, 0, 'f', 1);
    if (fix.vdop)
        parts << QStringLiteral("VDOP %1").arg(*fix.vdop, 0, 'f', 1);
    if (fix.speedKnots)
        parts << QStringLiteral("速度 %1 km/h").arg(*fix.speedKnots * 1.852, 0, 'f', 1);
    if (fix.courseDegrees)
        parts << QStringLiteral("航向 %1°").arg(*fix.courseDegrees, 0, 'f', 1);
    if (fix.altitudeMetres)
        parts << QStringLiteral("海拔 %1 m").arg(*fix.altitudeMetres, 0, 'f', 1);
    QStringList sigma;
    // Pointers to the three optionals let one loop format them. A deviation the fix lacks is
    // skipped, and with none at all the σ part is left out.
    const std::pair<const std::optional<double>*, QString> deviations[] = {
        {&fix.sigmaLatitudeMetres, QStringLiteral("纬")},
        {&fix.sigmaLongitudeMetres, QStringLiteral("经")},
        {&fix.sigmaAltitudeMetres, QStringLiteral("高")},
    };
    for (const auto& [value, name] : deviations)
        if (*value)
            sigma << QStringLiteral("%1 %2 m").arg(name).arg(**value, 0, 'f', 2);
    if (!sigma.isEmpty())
        parts << QStringLiteral("σ ") + sigma.join(QLatin1Char(' '));
}

} // namespace

QString fixSummaryText(const formats::NmeaFix& fix) {
    QStringList parts{fixKindText(fix.kind)};
    const std::pair<GnssSystem, QString> systems[] = {
        {GnssSystem::Gps, QStringLiteral("GPS")},
        {GnssSystem::Beidou, QStringLiteral("北斗")},
        {GnssSystem::Glonass, QStringLiteral("GLONASS")},
        {GnssSystem::Galileo, QStringLiteral("Galileo")},
    };
    // Each system's counts are indexed by its enum value and shown as used/seen, e.g. "GPS 7/11".
    // Only these four systems are shown, whatever else the record counts.
    for (const auto& [system, name] : systems) {
        const auto& count = fix.systems[static_cast<std::size_t>(system)];
        if (count.seen > 0 || count.used > 0)
            parts << QStringLiteral("%1 %2/%3").arg(name).arg(count.used).arg(count.seen);
    }
    if (fix.hdop)
        parts << QStringLiteral("HDOP %1").arg(*fix.hdop, 0, 'f', 1);
    motionAndErrorText(fix, parts);
    // Milliseconds since midnight are truncated to whole seconds: 45296789 gives s = 45296, shown
    // as 12:34:56.
    if (fix.utcMillis) {
        const int s = *fix.utcMillis / 1000;
        parts << QStringLiteral("UTC %1:%2:%3")
                     .arg(s / 3600, 2, 10, QLatin1Char('0'))
                     .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                     .arg(s % 60, 2, 10, QLatin1Char('0'));
    }
    return parts.join(QStringLiteral(" · "));
}

namespace {

// A source that opened and has given no fix: how much it said, and, for a serial port whose
// every line is garbage, the likeliest cause (a wrong rate reads as noise, never as sentences).
QString waitingText(const FeedStatus& status) {
    QString text = QStringLiteral("已连接 %1，等待数据（已收 %2 字节）")
                       .arg(status.source)
                       .arg(status.bytesReceived);
    // The baud hint needs a serial source (serialBaud above zero), no readable line and at least
    // one unreadable line.
    if (status.serialBaud > 0 && status.readableLines == 0 && status.unreadableLines > 0)
        text +=
            QStringLiteral("：收到的都无法识别，请检查波特率（现为 %1）").arg(status.serialBaud);
    return text;
}

} // namespace

QString feedStatusText(const FeedStatus& status) {
    QStringList parts;
    switch (status.state) {
    case FeedStatus::State::Connecting:
        parts << QStringLiteral("正在连接 %1").arg(status.source);
        break;
    case FeedStatus::State::Lost:
        // startsOver picks the replay wording, with the message first, over the device-lost
        // wording, which has the reason in brackets.
        if (status.startsOver)
            parts << QStringLiteral("%1，%2 秒后从头重放")
                         .arg(status.message)
                         .arg(status.retrySeconds);
        else
            parts << QStringLiteral("设备断开，%1 秒后重连（%2）")
                         .arg(status.retrySeconds)
                         .arg(status.message);
        break;
    case FeedStatus::State::Receiving:
        // Once fixes arrive, this state adds nothing, so a healthy feed gives an empty line unless
        // faults were counted.
        if (status.fixesReceived == 0)
            parts << waitingText(status);
        break;
    }
    // Each fault count is appended in every state, but only when it is above zero.
    if (status.checksumFailures > 0)
        parts << QStringLiteral("校验失败 %1").arg(status.checksumFailures);
    if (status.badLines > 0)
        parts << QStringLiteral("无法识别 %1 行").arg(status.badLines);
    if (status.overlongLines > 0)
        parts << QStringLiteral("超长行 %1").arg(status.overlongLines);
    return parts.join(QStringLiteral(" · "));
}

} // namespace corlune::feed
