/*
 * Turns a feed address typed as text into a FeedAddress, choosing the kind by its prefix, and
 * writes addresses back in the form it reads. After the prefix, the path schemes go through
 * splitOption (a path plus the one option key allowed), and the host schemes go through
 * splitHostPort (a bracketed IPv6 address or host, and a port with an optional default). Every
 * rejection is built by refuse, so each reason quotes the whole text. The describe functions put
 * brackets around any host containing a colon, so their output parses again.
 */
#include "FeedAddress.h"

#include <QHostAddress>

#include <algorithm>
#include <array>
#include <optional>

namespace corlune::feed {

namespace {

// The only baud rates parseFeedAddress accepts; a serial address without the option keeps
// FeedAddress's default.
constexpr std::array kBaudRates{4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

std::unexpected<QString> refuse(const QString& text, const QString& why) {
    return std::unexpected(QStringLiteral("设备地址“%1”无效：%2").arg(text, why));
}

// "PATH?key=value": the path, and the value of the one key allowed.
struct PathAndOption {
    QString path;
    QString value;
    bool hasValue = false;
};

// Only the first '?' splits the text, and the option must begin with exactly "key=", so any other
// key is refused. Example: "/dev/ttyUSB0?baud=4800" gives path "/dev/ttyUSB0" and value "4800".
// "?baud=" gives hasValue with an empty value, which the caller's number conversion then rejects.
std::expected<PathAndOption, QString> splitOption(const QString& text, const QString& rest,
                                                  const QString& key) {
    PathAndOption out;
    const auto question = rest.indexOf(QLatin1Char('?'));
    out.path = question < 0 ? rest : rest.left(question);
    if (out.path.isEmpty())
        return refuse(text, QStringLiteral("缺少路径"));
    if (question >= 0) {
        const auto option = rest.mid(question + 1);
        if (!option.startsWith(key + QLatin1Char('=')))
            return refuse(text, QStringLiteral("只认得选项 %1=").arg(key));
        out.value = option.mid(key.size() + 1);
        out.hasValue = true;
    }
    return out;
}

struct HostPort {
    QString host;
    quint16 port = 0;
};

std::expected<HostPort, QString> splitHostPort(const QString& text, const QString& rest,
                                               std::optional<quint16> defaultPort) {
    HostPort out;
    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const auto close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return refuse(text, QStringLiteral("IPv6 地址缺少“]”"));
        out.host = rest.mid(1, close - 1);
        const auto after = rest.mid(close + 1);
        if (after.startsWith(QLatin1Char(':')))
            portText = after.mid(1);
        else if (!after.isEmpty())
            return refuse(text, QStringLiteral("“]”后只能是“:端口”"));
    } else {
        // The last colon splits host from port, so an unbracketed IPv6 address such as "::1:80"
        // leaves host "::1". That host still has a colon and is refused below.
        const auto colon = rest.lastIndexOf(QLatin1Char(':'));
        out.host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0)
            portText = rest.mid(colon + 1);
        else if (!defaultPort)
            return refuse(text, QStringLiteral("缺少端口"));
        if (out.host.contains(QLatin1Char(':')))
            return refuse(text, QStringLiteral("IPv6 地址要写在方括号里"));
    }
    if (out.host.isEmpty() || out.host.contains(QLatin1Char('/')))
        return refuse(text, QStringLiteral("缺少主机"));
    if (portText.isEmpty() && defaultPort) {
        out.port = *defaultPort;
        return out;
    }
    bool ok = false;
    const auto port = portText.toUInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return refuse(text, QStringLiteral("端口须在 1 到 65535 之间"));
    out.port = static_cast<quint16>(port);
    return out;
}

} // namespace

std::expected<FeedAddress, QString> parseFeedAddress(const QString& text) {
    FeedAddress address;
    if (text.startsWith(QLatin1String("serial:"))) {
        address.kind = FeedAddress::Kind::Serial;
        // mid(7) drops "serial:"; the baud value must convert as an int and appear in kBaudRates.
        const auto parts = splitOption(text, text.mid(7), QStringLiteral("baud"));
        if (!parts)
            return std::unexpected(parts.error());
        address.path = parts->path;
        if (parts->hasValue) {
            bool ok = false;
            address.baud = parts->value.toInt(&ok);
            if (!ok ||
                std::find(kBaudRates.begin(), kBaudRates.end(), address.baud) == kBaudRates.end())
                return refuse(text, QStringLiteral("波特率须是 4800 到 921600 之间的标准值"));
        }
        return address;
    }
    if (text.startsWith(QLatin1String("nmea-file:"))) {
        address.kind = FeedAddress::Kind::NmeaFile;
        const auto parts = splitOption(text, text.mid(10), QStringLiteral("speed"));
        if (!parts)
            return std::unexpected(parts.error());
        address.path = parts->path;
        if (parts->hasValue) {
            bool ok = false;
            address.speed = parts->value.toDouble(&ok);
            // Written as !(speed > 0) so that NaN, which fails every comparison, is refused along
            // with zero and negatives.
            if (!ok || !(address.speed > 0) || address.speed > 1000)
                return refuse(text, QStringLiteral("speed 须大于 0、不超过 1000"));
        }
        return address;
    }
    const bool tcp = text.startsWith(QLatin1String("tcp://"));
    const bool gpsd = text.startsWith(QLatin1String("gpsd://"));
    if (tcp || gpsd) {
        address.kind = tcp ? FeedAddress::Kind::Tcp : FeedAddress::Kind::Gpsd;
        const auto hostPort =
            splitHostPort(text, text.mid(tcp ? 6 : 7),
                          gpsd ? std::optional<quint16>(2947) : std::optional<quint16>());
        if (!hostPort)
            return std::unexpected(hostPort.error());
        address.host = hostPort->host;
        address.port = hostPort->port;
        return address;
    }
    if (text.startsWith(QLatin1String("jt808://"))) {
        // Passes the whole text, prefix included, because parseJt808Address checks the prefix
        // itself and quotes the same text in its reasons.
        const auto listen = parseJt808Address(text);
        if (!listen)
            return std::unexpected(listen.error());
        address.kind = FeedAddress::Kind::Jt808;
        address.host = listen->host;
        address.port = listen->port;
        return address;
    }
    return refuse(text,
                  QStringLiteral("须以 serial:、tcp://、gpsd://、nmea-file: 或 jt808:// 开头"));
}

std::expected<ListenAddress, QString> parseJt808Address(const QString& text) {
    if (!text.startsWith(QLatin1String("jt808://")))
        return refuse(text, QStringLiteral("须以 jt808:// 开头"));
    const auto hostPort = splitHostPort(text, text.mid(8), std::nullopt);
    if (!hostPort)
        return std::unexpected(hostPort.error());
    // A null QHostAddress means the host is not a literal IP. Any name other than "localhost" is
    // therefore refused, since a listener binds an address.
    if (hostPort->host != QLatin1String("localhost") && QHostAddress(hostPort->host).isNull())
        return refuse(text, QStringLiteral("监听地址须是 IP 地址（所有网卡用 0.0.0.0）"));
    return ListenAddress{hostPort->host, hostPort->port};
}

QString describeJt808Address(const ListenAddress& address) {
    const auto host = address.host.contains(QLatin1Char(':'))
                          ? QStringLiteral("[%1]").arg(address.host)
                          : address.host;
    return QStringLiteral("jt808://%1:%2").arg(host).arg(address.port);
}

QString describeFeedAddress(const FeedAddress& address) {
    const auto host = address.host.contains(QLatin1Char(':'))
                          ? QStringLiteral("[%1]").arg(address.host)
                          : address.host;
    switch (address.kind) {
    case FeedAddress::Kind::Serial:
        return QStringLiteral("serial:%1?baud=%2").arg(address.path).arg(address.baud);
    case FeedAddress::Kind::Tcp:
        return QStringLiteral("tcp://%1:%2").arg(host).arg(address.port);
    case FeedAddress::Kind::Gpsd:
        return QStringLiteral("gpsd://%1:%2").arg(host).arg(address.port);
    case FeedAddress::Kind::NmeaFile:
        return QStringLiteral("nmea-file:%1?speed=%2").arg(address.path).arg(address.speed);
    case FeedAddress::Kind::Jt808:
        return describeJt808Address({address.host, address.port});
    }
    // Reached only for a kind outside the enum; gives an empty string.
    return {};
}

} // namespace corlune::feed
