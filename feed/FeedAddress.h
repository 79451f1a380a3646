#pragma once

#include <QString>

#include <expected>

namespace corlune::feed {

/// Where the live device is, as the setting `DeviceFeed` or `--feed` names it.
struct FeedAddress {
    enum class Kind { Serial, Tcp, Gpsd, NmeaFile, Jt808 };
    Kind kind = Kind::Serial;
    QString path; ///< serial device or log file
    QString host; ///< tcp and gpsd; jt808: the address listened on
    quint16 port = 0;
    int baud = 9600;    ///< serial: 4800 to 921600
    double speed = 1.0; ///< nmea-file: multiplies the log's own pace; above 0, at most 1000
};

/// Reads one of:
///   serial:PATH[?baud=N]        any device path; N one of 4800 9600 19200 38400 57600 115200
///                               230400 460800 921600 (default 9600)
///   tcp://HOST:PORT             raw NMEA over TCP; PORT 1 to 65535
///   gpsd://HOST[:PORT]          gpsd's JSON protocol; PORT defaults to 2947
///   nmea-file:PATH[?speed=X]    a log replayed at X times its own pace (default 1)
///   jt808://HOST:PORT           JT/T 808 terminals, listened for there (parseJt808Address)
/// HOST may be a name, an IPv4 address or an IPv6 address in brackets. Rejected: anything else,
/// with a reason that quotes the text.
std::expected<FeedAddress, QString> parseFeedAddress(const QString& text);

/// The address written back in the form parseFeedAddress reads, for status lines.
QString describeFeedAddress(const FeedAddress& address);

/// Where the tool listens for JT/T 808 terminals.
struct ListenAddress {
    QString host; ///< an IP address; 0.0.0.0 or :: for every interface
    quint16 port = 0;
};

/// Reads jt808://HOST:PORT, HOST an IPv4 address, an IPv6 address in brackets or "localhost",
/// PORT 1 to 65535 (terminals are usually set to 5015 or 7611). Rejected with a reason that
/// quotes the text: anything else, and a host name, since a listener binds an address.
std::expected<ListenAddress, QString> parseJt808Address(const QString& text);
QString describeJt808Address(const ListenAddress& address);

} // namespace corlune::feed
