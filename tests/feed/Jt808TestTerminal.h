#pragma once

// A JT/T 808 terminal of our own on a real socket, written from the standard apart from the
// tracker library so that the two check each other: the frames it sends and expects, the bodies
// of a registration and a location report, and the code the platform should issue.
#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QObject>
#include <QTcpSocket>

#include <cmath>

namespace jt808test {

inline const QByteArray kKey =
    QByteArray::fromHex("00112233445566778899aabbccddeeff0123456789abcdef");

// The frame of JT/T 808-2013 section 4 (2011 has the same header; -2019 section 4.4 adds the
// version byte and widens the phone to 10 BCD bytes, with properties bit 14): message ID,
// properties (body length in bits 0-9), [version], phone, serial, body; the check is the XOR of
// all of them; then 0x7e becomes 7d 02 and 0x7d becomes 7d 01, and 0x7e flags go around it.
// Written here from the standard, apart from the library, so the two check each other.
inline QByteArray standardFrame(quint16 id, const QByteArray& phone, quint16 serial,
                                const QByteArray& body) {
    const bool v2019 = phone.size() == 10;
    QByteArray plain;
    const quint16 properties = quint16(body.size()) | (v2019 ? 0x4000 : 0);
    plain += char(id >> 8);
    plain += char(id);
    plain += char(properties >> 8);
    plain += char(properties);
    if (v2019)
        plain += char(1);
    plain += phone;
    plain += char(serial >> 8);
    plain += char(serial);
    plain += body;
    char check = 0;
    for (char b : plain)
        check ^= b;
    plain += check;
    QByteArray wire("\x7e");
    for (char b : plain) {
        if (b == '\x7e')
            wire += QByteArray("\x7d\x02", 2);
        else if (b == '\x7d')
            wire += QByteArray("\x7d\x01", 2);
        else
            wire += b;
    }
    return wire + '\x7e';
}

inline QByteArray word(quint16 v) {
    return QByteArray(1, char(v >> 8)) + char(v);
}
inline QByteArray dword(quint32 v) {
    return word(quint16(v >> 16)) + word(quint16(v));
}

inline QByteArray bcdTime(const QDateTime& utc) {
    const auto local = utc.toUTC().addSecs(8 * 3600).toString(QStringLiteral("yyMMddHHmmss"));
    return QByteArray::fromHex(local.toLatin1());
}

// A 0x0200 body: basic part and the items 0x01 (mileage), 0x30 (signal), 0x31 (satellites).
inline QByteArray locationBody(double lat, double lon, const QDateTime& when, quint32 alarm = 0) {
    quint32 status = 0x000c0003; // ACC on, positioned, GPS + BeiDou
    if (lat < 0)
        status |= 0x4;
    if (lon < 0)
        status |= 0x8;
    return dword(alarm) + dword(status) + dword(quint32(std::llround(std::abs(lat) * 1e6))) +
           dword(quint32(std::llround(std::abs(lon) * 1e6))) + word(71) + word(301) + word(90) +
           bcdTime(when) + QByteArray::fromHex("01040000303930011c31010b");
}

// The code this platform should issue, computed with Qt's own HMAC.
inline QByteArray expectedCode(const QByteArray& phone, const QByteArray& key = kKey) {
    auto digits = phone.toHex();
    while (digits.size() > 1 && digits.startsWith('0'))
        digits.remove(0, 1);
    return QMessageAuthenticationCode::hash(digits, key, QCryptographicHash::Sha256)
        .left(8)
        .toHex()
        .toUpper();
}

// A terminal on a real socket.
class Terminal {
public:
    explicit Terminal(QByteArray phone)
        : phone_(std::move(phone)) {}

    bool connectTo(quint16 port) {
        startConnect(port);
        return socket_.waitForConnected(10000);
    }
    // Without waiting: a crowd connects while the listener's loop runs.
    void startConnect(quint16 port) {
        QObject::connect(&socket_, &QTcpSocket::readyRead,
                         [this] { received_ += socket_.readAll(); });
        socket_.connectToHost(QHostAddress::LocalHost, port);
    }
    quint16 send(quint16 id, const QByteArray& body = {}) {
        const auto serial = serial_++;
        sendRaw(standardFrame(id, phone_, serial, body));
        return serial;
    }
    void sendRaw(const QByteArray& bytes) {
        socket_.write(bytes);
        socket_.flush();
    }
    // Frames received so far, flags included, in order.
    QList<QByteArray> frames() const {
        QList<QByteArray> out;
        qsizetype start = -1;
        for (qsizetype k = 0; k < received_.size(); ++k)
            if (received_[k] == '\x7e') {
                if (start >= 0 && k > start + 1) {
                    out << received_.mid(start, k - start + 1);
                    start = -1;
                } else {
                    start = k;
                }
            }
        return out;
    }
    QByteArray& received() { return received_; }
    QTcpSocket& socket() { return socket_; }
    const QByteArray& phone() const { return phone_; }

private:
    QByteArray phone_;
    QTcpSocket socket_;
    QByteArray received_;
    quint16 serial_ = 0;
};

inline QByteArray generalReply(const QByteArray& phone, quint16 platformSerial, quint16 serial,
                               quint16 id, int result) {
    return standardFrame(0x8001, phone, platformSerial, word(serial) + word(id) + char(result));
}

// A 0x0100 body of the 2013 layout (JT/T 808-2013 8.5): province and city (words), maker 5
// bytes, model 20, terminal ID 7, plate colour (1 blue), then the plate in GBK.
inline QByteArray registrationBody2013(const QByteArray& plateGbk) {
    return word(44) + word(303) + QByteArray("70107") +
           QByteArray("TEST-TERMINAL").leftJustified(20, '\0') +
           QByteArray("T000001").leftJustified(7, '\0') + char(1) + plateGbk;
}

// A 0x0704 body (JT/T 808-2013 8.58): the count (word), the type (0 normal, 1 back-fill of a
// blind area), then each 0x0200 body after its length (word).
inline QByteArray batchBody(int type, const QList<QByteArray>& locations) {
    QByteArray b = word(quint16(locations.size())) + char(type);
    for (const auto& l : locations)
        b += word(quint16(l.size())) + l;
    return b;
}

} // namespace jt808test
