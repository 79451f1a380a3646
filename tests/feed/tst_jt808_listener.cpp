// The JT/T 808 listener against real sockets on loopback: a terminal of our own registers,
// authenticates, reports and answers queries; captured frames are replayed through a socket;
// bad input, silence and a crowd of connections are counted and bounded.
#include "AuthCode.h"
#include "FeedAddress.h"
#include "Jt808Listener.h"
#include "Jt808TestTerminal.h"
#include "Session.h"
#include "TryPatience.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace corlune::feed;
using namespace std::chrono_literals;
namespace tracker = corlune::tracker;
using corlune::geodesy::Datum;
using namespace jt808test;

namespace {

Jt808Config config() {
    Jt808Config c;
    c.authKey = kKey;
    return c;
}

struct Row {
    QString name;
    QByteArray bytes;
};

QList<Row> fixtureRows() {
    QFile f(QStringLiteral(CORLUNE_TRACKER_FIXTURES "/frames.tsv"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read frames.tsv");
    QList<Row> out;
    const auto lines = f.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto cols = lines[i].split('\t');
        if (cols.size() >= 6)
            out.push_back(Row{QString::fromUtf8(cols[0]), QByteArray::fromHex(cols[4])});
    }
    return out;
}

QByteArray fixture(const QString& name) {
    for (const auto& r : fixtureRows())
        if (r.name == name)
            return r.bytes;
    qFatal("no row %s", qPrintable(name));
}

} // namespace

class Jt808ListenerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<Jt808Report>(); }

    void readsAddresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host"); // empty: refused
        QTest::addColumn<int>("port");
        QTest::newRow("every interface") << "jt808://0.0.0.0:5015"
                                         << "0.0.0.0" << 5015;
        QTest::newRow("loopback") << "jt808://127.0.0.1:7611"
                                  << "127.0.0.1" << 7611;
        QTest::newRow("IPv6 every interface") << "jt808://[::]:5015"
                                              << "::" << 5015;
        QTest::newRow("localhost") << "jt808://localhost:5015"
                                   << "localhost" << 5015;
        QTest::newRow("host name: a listener binds an address")
            << "jt808://platform.example.com:5015"
            << "" << 0;
        QTest::newRow("no port") << "jt808://0.0.0.0"
                                 << "" << 0;
        QTest::newRow("port 0") << "jt808://0.0.0.0:0"
                                << "" << 0;
        QTest::newRow("port too big") << "jt808://0.0.0.0:70000"
                                      << "" << 0;
        QTest::newRow("other scheme") << "tcp://0.0.0.0:5015"
                                      << "" << 0;
    }
    void readsAddresses() {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        const auto a = parseJt808Address(text);
        if (host.isEmpty()) {
            QVERIFY(!a);
            QVERIFY(a.error().contains(text));
            return;
        }
        QVERIFY2(a, a ? "" : qPrintable(a.error()));
        QCOMPARE(a->host, host);
        QCOMPARE(int(a->port), port);
        QCOMPARE(describeJt808Address(*a), text);
    }

    // The settings: the key file made once, owner-only, and the same key on the next start.
    void readsSettings() {
        QTemporaryDir dir;
        QSettings s(dir.filePath("Corlune.conf"), QSettings::IniFormat);
        s.setValue("Jt808Datum", "gcj02");
        s.setValue("Jt808TerminalDatum/013511221122", "bd09");
        s.setValue("Jt808TimeZone", "+03:00");
        s.setValue("Jt808TerminalTimeZone/13345678906", "UTC");
        s.sync();
        const auto first = jt808ConfigFromSettings(s);
        QVERIFY2(first, first ? "" : qPrintable(first.error()));
        QCOMPARE(first->authKey.size(), 32);
        QFile key(dir.filePath("jt808-auth.key"));
        QVERIFY(key.exists());
        QCOMPARE(key.permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        const auto second = jt808ConfigFromSettings(s);
        QCOMPARE(second->authKey, first->authKey);
        QCOMPARE(first->defaultDatum, Datum::Gcj02);
        QCOMPARE(first->terminalDatum.value("13511221122"), Datum::Bd09);
        QCOMPARE(first->defaultZoneMinutes, 180);
        QCOMPARE(first->terminalZoneMinutes.value("13345678906"), 0);
        QVERIFY(first->rawLogFolder.isEmpty());
        s.setValue("Jt808Datum", "bd09mc");
        QVERIFY(!jt808ConfigFromSettings(s));
        s.setValue("Jt808Datum", "wgs84");
        s.setValue("Jt808TimeZone", "8");
        QVERIFY(!jt808ConfigFromSettings(s));
    }

    // A terminal of each edition: register, authenticate, report; every reply byte for byte.
    void editions_data() {
        QTest::addColumn<QString>("registration"); // a captured frame
        QTest::addColumn<QByteArray>("phone");
        QTest::addColumn<QString>("edition");
        QTest::addColumn<QString>("plate");
        QTest::newRow("2011") << "register-2011-8byte-model" << QByteArray::fromHex("013345678906")
                              << "2011"
                              << "粤B88888";
        QTest::newRow("2013") << "register-2013-20byte-model" << QByteArray::fromHex("013511221122")
                              << "2013"
                              << "苏BA6860";
        QTest::newRow("2019") << "register-2019-imei" << QByteArray::fromHex("00000866496077582164")
                              << "2019"
                              << "";
    }
    void editions() {
        QFETCH(QString, registration);
        QFETCH(QByteArray, phone);
        QFETCH(QString, edition);
        QFETCH(QString, plate);
        Jt808Listener listener(config());
        QVERIFY2(listener.listen("127.0.0.1", 0), qPrintable(listener.errorString()));
        QSignalSpy reports(&listener, &Jt808Listener::reported);
        Terminal t(phone);
        QVERIFY(t.connectTo(listener.port()));

        const auto reg = fixture(registration);
        t.sendRaw(reg);
        QTRY_COMPARE(t.frames().size(), 1);
        const auto code = expectedCode(phone);
        // The registration's serial, as the captured frame has it (after the phone field).
        const int serialAt = 1 + 4 + (phone.size() == 10 ? 1 : 0) + int(phone.size());
        const quint16 serial = quint16((uchar(reg[serialAt]) << 8) | uchar(reg[serialAt + 1]));
        QCOMPARE(t.frames()[0], standardFrame(0x8100, phone, 0, word(serial) + char(0) + code));

        QByteArray auth = code;
        if (phone.size() == 10)
            auth = char(code.size()) + code + QByteArray("866496077582164") +
                   QByteArray("1.0.0").leftJustified(20, '\0');
        const auto authSerial = t.send(0x0102, auth);
        QTRY_COMPARE(t.frames().size(), 2);
        QCOMPARE(t.frames()[1], generalReply(phone, 1, authSerial, 0x0102, 0));

        const auto when = QDateTime::currentDateTimeUtc().addSecs(-2);
        const auto locSerial = t.send(0x0200, locationBody(22.514880, 113.916508, when, 0x3));
        QTRY_COMPARE(t.frames().size(), 3);
        QCOMPARE(t.frames()[2], generalReply(phone, 2, locSerial, 0x0200, 0));
        QTRY_COMPARE(reports.size(), 1);
        const auto r = reports[0][0].value<Jt808Report>();
        QCOMPARE(r.number, QString::fromLatin1(phone.toHex()).remove(QRegularExpression("^0+")));
        QCOMPARE(r.auth, tracker::AuthState::Authenticated);
        QCOMPARE(r.edition, edition);
        QCOMPARE(r.plate, plate);
        QVERIFY(!r.backFill);
        QCOMPARE(r.reportUtcMs, when.toMSecsSinceEpoch() / 1000 * 1000);
        QVERIFY(r.lateMs >= 2000);
        QCOMPARE(r.alarms, QStringList({"紧急报警", "超速"}));
        QVERIFY(r.states.contains("ACC开") && r.states.contains("北斗"));
        QVERIFY(r.wgs84.has_value());
        QCOMPARE(r.wgs84->y, 22.514880);
        QCOMPARE(r.wgs84->x, 113.916508);
        const auto bd = corlune::geodesy::convert(
            Datum::Wgs84, Datum::Bd09, corlune::geodesy::Model::Service, {113.916508, 22.514880});
        QCOMPARE(r.bd09->x, bd->x);
        QCOMPARE(r.bd09->y, bd->y);
        const auto* state = listener.terminal(r.number);
        QVERIFY(state && state->online);
        QCOMPARE(state->edition, edition);
        QCOMPARE(state->reports, quint64(1));
        QCOMPARE(state->badFrames, quint64(0));
    }

    // "查询位置": 0x8201 goes out; the terminal's 0x0201 is a report that names the query.
    void queryPosition() {
        Jt808Listener listener(config());
        QVERIFY(listener.listen("127.0.0.1", 0));
        QSignalSpy reports(&listener, &Jt808Listener::reported);
        const auto phone = QByteArray::fromHex("013511221122");
        Terminal t(phone);
        QVERIFY(t.connectTo(listener.port()));
        QVERIFY(!listener.queryPosition("13511221122")); // not heard from yet
        t.send(0x0102, expectedCode(phone));
        QTRY_COMPARE(t.frames().size(), 1);
        QVERIFY(listener.queryPosition("013511221122"));
        QTRY_COMPARE(t.frames().size(), 2);
        QCOMPARE(t.frames()[1], standardFrame(0x8201, phone, 1, {}));
        QVERIFY(!listener.queryPosition("13900000000"));
        const auto when = QDateTime::currentDateTimeUtc();
        t.send(0x0201, word(1) + locationBody(39.908722, 116.397499, when));
        QTRY_COMPARE(reports.size(), 1);
        const auto r = reports[0][0].value<Jt808Report>();
        QCOMPARE(r.kind, tracker::ReportKind::QueryAnswer);
        QCOMPARE(r.replySerial, std::uint16_t(1));
        QCOMPARE(r.wgs84->y, 39.908722);
        QTRY_COMPARE(t.frames().size(), 3);
        QCOMPARE(t.frames()[2], generalReply(phone, 2, 1, 0x0201, 0));
    }

    // Captured frames through a socket, a byte a write and then two frames a write: the
    // listener's replies are the session's, byte for byte, and every report arrives.
    void replaysCapturedFrames_data() {
        QTest::addColumn<int>("framesPerWrite"); // 0: a byte a write
        QTest::newRow("a byte at a time") << 0;
        QTest::newRow("two frames at a time") << 2;
    }
    void replaysCapturedFrames() {
        QFETCH(int, framesPerWrite);
        QList<Row> rows;
        for (const auto& r : fixtureRows())
            if (r.name != "logout-2019") // it would end the connection
                rows << r;
        QByteArray stream;
        for (const auto& r : rows)
            stream += r.bytes;
        tracker::SessionConfig sc;
        sc.authKey.assign(kKey.begin(), kKey.end());
        tracker::Session session(sc);
        tracker::SessionOutput expected;
        session.receive(std::span(reinterpret_cast<const std::uint8_t*>(stream.constData()),
                                  std::size_t(stream.size())),
                        0, expected);
        const QByteArray replies(reinterpret_cast<const char*>(expected.replies.data()),
                                 qsizetype(expected.replies.size()));

        Jt808Listener listener(config());
        QVERIFY(listener.listen("127.0.0.1", 0));
        QSignalSpy reports(&listener, &Jt808Listener::reported);
        Terminal t({});
        QVERIFY(t.connectTo(listener.port()));
        if (framesPerWrite == 0) {
            for (char b : stream)
                t.sendRaw(QByteArray(1, b));
        } else {
            for (qsizetype k = 0; k < rows.size(); k += framesPerWrite) {
                QByteArray two;
                for (qsizetype j = k; j < std::min(rows.size(), k + framesPerWrite); ++j)
                    two += rows[j].bytes;
                t.sendRaw(two);
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(t.received().size(), replies.size(), 20000);
        QCOMPARE(t.received().toHex(), replies.toHex());
        QCOMPARE(reports.size(), qsizetype(expected.reports.size()));
        QCOMPARE(listener.counts().badFrames,
                 session.counts().badFrames + session.counts().badBodies);
        QCOMPARE(listener.connections(), 1); // bad frames did not close it
    }

    // Bad input on one connection is counted on its terminal's line; another terminal is served
    // all the while.
    void badInputCounted() {
        Jt808Listener listener(config());
        QVERIFY(listener.listen("127.0.0.1", 0));
        const auto badPhone = QByteArray::fromHex("045460004745");
        Terminal bad(badPhone);
        QVERIFY(bad.connectTo(listener.port()));
        bad.send(0x0002);
        QTRY_COMPARE(bad.frames().size(), 1);
        bad.sendRaw(fixture("location-bad-check"));           // check ef, should be 2d
        bad.sendRaw("hello");                                 // between two frames: too short
        bad.sendRaw("\x7e" + QByteArray(3000, '\x11'));       // no flag for 3000 bytes
        bad.sendRaw(standardFrame(0x0002, badPhone, 40, {})); // and still answered
        bad.sendRaw(standardFrame(0x0200, badPhone, 41, QByteArray(20, '\0'))); // body too short

        const auto phone = QByteArray::fromHex("013511221122");
        Terminal good(phone);
        QVERIFY(good.connectTo(listener.port()));
        good.sendRaw(fixture("register-2013-20byte-model"));
        good.send(0x0102, expectedCode(phone));
        good.send(0x0200, locationBody(22.5, 113.9, QDateTime::currentDateTimeUtc()));
        QTRY_COMPARE(good.frames().size(), 3);

        QTRY_COMPARE(listener.terminal("45460004745")->badFrames, quint64(4));
        QTRY_COMPARE(bad.frames().size(), 4);
        QCOMPARE(bad.frames()[1], generalReply(badPhone, 1, 3882, 0x0200, 2));
        QCOMPARE(bad.frames()[2], generalReply(badPhone, 2, 40, 0x0002, 0));
        QCOMPARE(bad.frames()[3], generalReply(badPhone, 3, 41, 0x0200, 2));
        QCOMPARE(listener.counts().badFrames, quint64(4));
        QCOMPARE(listener.terminal("13511221122")->badFrames, quint64(0));
        QCOMPARE(listener.terminal("13511221122")->auth, tracker::AuthState::Authenticated);
        QCOMPARE(listener.connections(), 2);
    }

    // A connection that floods bad frames is closed; one that never says anything or never
    // authenticates is closed after its limit; a logout closes it at once.
    void closesWhereTheStandardAllows() {
        auto c = config();
        c.limits.firstFrameTimeout = 500ms;
        c.limits.authTimeout = 1500ms;
        c.limits.idleTimeout = 4s;
        c.limits.maxBadFramesInARow = 10;
        Jt808Listener listener(c);
        QVERIFY(listener.listen("127.0.0.1", 0));

        Terminal silent(QByteArray::fromHex("013900000001"));
        QVERIFY(silent.connectTo(listener.port()));
        Terminal unauthenticated(QByteArray::fromHex("013900000002"));
        QVERIFY(unauthenticated.connectTo(listener.port()));
        unauthenticated.send(0x0002);
        Terminal flood(QByteArray::fromHex("013900000003"));
        QVERIFY(flood.connectTo(listener.port()));
        flood.send(0x0002);
        for (int k = 0; k < 12; ++k)
            flood.sendRaw("\x7e\x01\x02\x03\x7e");
        const auto quietPhone = QByteArray::fromHex("013900000004");
        Terminal quiet(quietPhone); // authenticated, then nothing more
        QVERIFY(quiet.connectTo(listener.port()));
        quiet.send(0x0102, expectedCode(quietPhone));
        Terminal leaving(QByteArray::fromHex("00000000041273469434"));
        QVERIFY(leaving.connectTo(listener.port()));
        leaving.sendRaw(fixture("logout-2019"));

        QTRY_COMPARE_WITH_TIMEOUT(silent.socket().state(), QAbstractSocket::UnconnectedState,
                                  15000);
        QTRY_COMPARE_WITH_TIMEOUT(flood.socket().state(), QAbstractSocket::UnconnectedState, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(leaving.socket().state(), QAbstractSocket::UnconnectedState,
                                  15000);
        QCOMPARE(leaving.frames().size(), 1); // its logout was answered first
        QTRY_COMPARE_WITH_TIMEOUT(unauthenticated.socket().state(),
                                  QAbstractSocket::UnconnectedState, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(quiet.socket().state(), QAbstractSocket::UnconnectedState, 20000);
        QCOMPARE(quiet.frames().size(), 1);
        QTRY_COMPARE(listener.connections(), 0);
        QCOMPARE(listener.counts().closedSilent, quint64(2));
        QCOMPARE(listener.counts().closedBadFrames, quint64(1));
        QCOMPARE(listener.counts().closedUnauthenticated, quint64(1));
        QVERIFY(!listener.terminal("13900000002")->online);
    }

    // A crowd over the connection limit: the limit holds and everyone admitted is answered.
    void boundsConnections() {
        auto c = config();
        c.limits.maxConnections = 150;
        Jt808Listener listener(c);
        QVERIFY(listener.listen("127.0.0.1", 0));
        std::vector<std::unique_ptr<Terminal>> crowd;
        for (int k = 0; k < 300; ++k) {
            crowd.push_back(std::make_unique<Terminal>(QByteArray::fromHex(
                QByteArray::number(13800000000LL + k).rightJustified(12, '0'))));
            crowd.back()->startConnect(listener.port());
        }
        QTRY_COMPARE_WITH_TIMEOUT(listener.counts().accepted + listener.counts().refused,
                                  quint64(300), 30000);
        QCOMPARE(listener.counts().accepted, quint64(150));
        QCOMPARE(listener.connections(), 150);
        auto connected = [&] {
            int n = 0;
            for (auto& t : crowd)
                n += t->socket().state() == QAbstractSocket::ConnectedState;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(connected(), 150, 20000);
        for (auto& t : crowd)
            if (t->socket().state() == QAbstractSocket::ConnectedState)
                t->send(0x0002);
        auto answered = [&] {
            int n = 0;
            for (auto& t : crowd)
                n += int(t->frames().size());
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(answered(), 150, 20000);
        QVERIFY(listener.connections() <= 150);
        crowd.clear();
        QTRY_COMPARE_WITH_TIMEOUT(listener.connections(), 0, 20000);
    }

    // Positions in another datum, per terminal, reach WGS-84 and BD-09 through the engine.
    void convertsTerminalDatum() {
        auto c = config();
        c.terminalDatum.insert("13511221122", Datum::Gcj02);
        Jt808Listener listener(c);
        QVERIFY(listener.listen("127.0.0.1", 0));
        QSignalSpy reports(&listener, &Jt808Listener::reported);
        Terminal t(QByteArray::fromHex("013511221122"));
        QVERIFY(t.connectTo(listener.port()));
        t.send(0x0200, locationBody(22.514880, 113.916508, QDateTime::currentDateTimeUtc()));
        QTRY_COMPARE(reports.size(), 1);
        const auto r = reports[0][0].value<Jt808Report>();
        using corlune::geodesy::Model;
        const corlune::geodesy::Position raw{113.916508, 22.514880};
        const auto w = corlune::geodesy::convert(Datum::Gcj02, Datum::Wgs84, Model::Service, raw);
        const auto b = corlune::geodesy::convert(Datum::Gcj02, Datum::Bd09, Model::Service, raw);
        QCOMPARE(r.wgs84->x, w->x);
        QCOMPARE(r.wgs84->y, w->y);
        QCOMPARE(r.bd09->x, b->x);
        QCOMPARE(r.bd09->y, b->y);
        QVERIFY(std::abs(r.wgs84->x - raw.x) > 1e-3); // it did move
        QCOMPARE(r.auth, tracker::AuthState::None);   // never authenticated: shown so
    }

    // Back-fill and late reports go into the track in time order and leave the terminal where
    // its latest report put it.
    void backFillInTimeOrder() {
        Jt808Listener listener(config());
        QVERIFY(listener.listen("127.0.0.1", 0));
        QSignalSpy reports(&listener, &Jt808Listener::reported);
        const auto phone = QByteArray::fromHex("014450376202");
        Terminal t(phone);
        QVERIFY(t.connectTo(listener.port()));
        const auto t0 = QDateTime::currentDateTimeUtc().addSecs(-600);
        t.send(0x0200, locationBody(33.70, 116.95, t0.addSecs(300)));
        const auto a = locationBody(33.60, 116.90, t0);
        const auto b = locationBody(33.65, 116.92, t0.addSecs(60));
        t.send(0x0704,
               word(2) + char(1) + word(quint16(a.size())) + a + word(quint16(b.size())) + b);
        t.send(0x0200, locationBody(33.68, 116.93, t0.addSecs(200))); // late, not back-fill
        QTRY_COMPARE(reports.size(), 4);
        QList<bool> flags;
        for (const auto& r : reports)
            flags << r[0].value<Jt808Report>().backFill;
        QCOMPARE(flags, QList<bool>({false, true, true, true}));
        const auto* state = listener.terminal("14450376202");
        QCOMPARE(state->backFill, quint64(3));
        QCOMPARE(state->latest->wgs84->y, 33.70);
        QCOMPARE(state->latestUtcMs, t0.addSecs(300).toMSecsSinceEpoch() / 1000 * 1000);
        QList<double> lats;
        for (const auto& p : state->track)
            lats << p.wgs84.y;
        QCOMPARE(lats, QList<double>({33.60, 33.65, 33.68, 33.70}));
        QTRY_COMPARE(t.frames().size(), 3);
        QCOMPARE(t.frames()[1], generalReply(phone, 1, 1, 0x0704, 0));
    }

    // Tracks are bounded per terminal and in all; the newest points stay.
    void boundsTracks() {
        auto c = config();
        c.limits.trackLength = 5;
        c.limits.maxTrackPoints = 8;
        Jt808Listener listener(c);
        QVERIFY(listener.listen("127.0.0.1", 0));
        QSignalSpy reports(&listener, &Jt808Listener::reported);
        Terminal a(QByteArray::fromHex("013900000011"));
        Terminal b(QByteArray::fromHex("013900000012"));
        QVERIFY(a.connectTo(listener.port()) && b.connectTo(listener.port()));
        const auto t0 = QDateTime::currentDateTimeUtc().addSecs(-100);
        for (int k = 0; k < 7; ++k)
            a.send(0x0200, locationBody(30 + k * 0.01, 120, t0.addSecs(k)));
        QTRY_COMPARE(reports.size(), 7);
        for (int k = 0; k < 6; ++k)
            b.send(0x0200, locationBody(31 + k * 0.01, 121, t0.addSecs(k)));
        QTRY_COMPARE(reports.size(), 13);
        const auto& ta = listener.terminal("13900000011")->track;
        const auto& tb = listener.terminal("13900000012")->track;
        QVERIFY(ta.size() <= 5 && tb.size() <= 5);
        QVERIFY(ta.size() + tb.size() <= 8);
        QCOMPARE(ta.back().wgs84.y, 30.06);
        QCOMPARE(tb.back().wgs84.y, 31.05);
    }

    // The raw log: written only when the setting names a folder; a line per chunk each way.
    void rawLog_data() {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("folder set") << true;
        QTest::newRow("no folder") << false;
    }
    void rawLog() {
        QFETCH(bool, enabled);
        QTemporaryDir dir;
        const auto folder = dir.filePath("jt808-log");
        auto c = config();
        if (enabled)
            c.rawLogFolder = folder;
        Jt808Listener listener(c);
        QVERIFY(listener.listen("127.0.0.1", 0));
        const auto phone = QByteArray::fromHex("013511221122");
        Terminal t(phone);
        QVERIFY(t.connectTo(listener.port()));
        t.send(0x0002);
        QTRY_COMPARE(t.frames().size(), 1);
        if (!enabled) {
            QVERIFY(!QDir(folder).exists());
            QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                     QStringList());
            return;
        }
        QFile log(folder + "/jt808-" + QDate::currentDate().toString(Qt::ISODate) + ".log");
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        const auto lines = log.readAll().split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].contains(" in 127.0.0.1:"));
        QVERIFY(lines[0].endsWith(' ' + standardFrame(0x0002, phone, 0, {}).toHex()));
        QVERIFY(lines[1].contains(" out 127.0.0.1:"));
        QVERIFY(lines[1].endsWith(' ' + generalReply(phone, 0, 0, 0x0002, 0).toHex()));
    }
};

QTEST_GUILESS_MAIN(Jt808ListenerTest)
#include "tst_jt808_listener.moc"
