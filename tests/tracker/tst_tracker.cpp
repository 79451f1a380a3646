// The JT/T 808 library against frames real terminals sent (fixtures/frames.tsv, with an
// independent decoding of each) and the replies real platforms sent back.
#include "AuthCode.h"
#include "Frame.h"
#include "Messages.h"
#include "Names.h"
#include "Reassembly.h"
#include "Session.h"

#include <QFile>
#include <QMap>
#include <QTest>

#include <cstdio>

using namespace corlune::tracker;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One fixture line: the test's name from column 0, the frame as hex text from column 4 and the
// independent decoding from column 5. The other columns are read past and never kept.
struct Row {
    QString name;
    QByteArray hex;
    QString decoded;
};

// Parses frames.tsv once, on first use, through a function-local static, so every test and every
// data function shares one list. A missing file stops the whole run with qFatal rather than
// failing a single test.
const QList<Row>& rows() {
    static const QList<Row> all = [] {
        QList<Row> out;
        QFile f(QStringLiteral(CORLUNE_TRACKER_FIXTURES "/frames.tsv"));
        if (!f.open(QIODevice::ReadOnly))
            qFatal("cannot read frames.tsv");
        // The split is on '\n' only, so the text after the final newline becomes one more line. It
        // has fewer than six columns and is skipped below.
        const auto lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const auto cols = lines[i].split(QLatin1Char('\t'));
            // Lines with fewer than six tab-separated columns are skipped silently; these are
            // blank lines, such as the one after the last newline.
            if (cols.size() < 6)
                continue;
            // The hex is kept as Latin-1 bytes so bytesOf() can hand it to fromHex() as a
            // string_view without converting it again.
            out.push_back(Row{cols[0], cols[4].toLatin1(), cols[5]});
        }
        return out;
    }();
    return all;
}

// Linear search that returns the first row with this name. An unknown name aborts the whole run,
// because qFatal does not return, so no value is returned after it.
const Row& row(const QString& name) {
    for (const auto& r : rows())
        if (r.name == name)
            return r;
    qFatal("no row %s", qPrintable(name));
}

// Converts fixture or literal hex to bytes. Malformed hex is a broken test input, not a test
// failure, so it aborts with the offending text.
Bytes bytesOf(const QByteArray& hex) {
    auto b = fromHex(std::string_view(hex.constData(), std::size_t(hex.size())));
    if (!b)
        qFatal("bad hex %s", hex.constData());
    return *b;
}

// The reverse of bytesOf(). Comparisons go through hex so that a failing QCOMPARE prints readable
// bytes instead of raw binary.
QByteArray hexOf(std::span<const std::uint8_t> b) {
    return QByteArray::fromStdString(toHex(b));
}

// The `decoded` column as keys and values. A word without "=" continues the value before it
// ("chk=ok(given b4 calc b4)"); "[n]" scopes what follows to a batch's n-th position; "note:"
// ends the list.
QMap<QString, QString> fieldsOf(const QString& decoded) {
    QMap<QString, QString> out;
    // scope is the "n." prefix set by the latest "[n]" word and is never cleared, so every later
    // key belongs to that batch position. last is the key that bare words are appended to.
    QString scope, last;
    // SkipEmptyParts keeps runs of spaces from producing empty words. The spaces inside a value
    // are restored below, one per word.
    for (const auto& word : decoded.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word == QLatin1String("note:"))
            break;
        // "[2]" sets scope to "2.", so a following "lat=..." is stored under "2.lat". This matches
        // the keys that locationFields() writes with the same scope.
        if (word.startsWith(QLatin1Char('[')) && word.endsWith(QLatin1Char(']'))) {
            scope = word.mid(1, word.size() - 2) + QLatin1Char('.');
            continue;
        }
        const auto eq = word.indexOf(QLatin1Char('='));
        // A word without "=" is glued back onto the previous value. "chk=ok(given b4 calc b4)"
        // arrives as four words and ends up as chk = "ok(given b4 calc b4)". A bare word before
        // any key is dropped.
        if (eq < 0) {
            if (!last.isEmpty())
                out[last] += QLatin1Char(' ') + word;
            continue;
        }
        // A repeated key overwrites its earlier value; only the last one is compared.
        last = scope + word.left(eq);
        out[last] = word.mid(eq + 1);
    }
    return out;
}

// printf-style formatting into a 64-byte buffer, where longer output is truncated. The arguments
// must match the format exactly, which is why callers cast to unsigned for %u and %x.
QString fmt(const char* f, auto... v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v...);
    return QString::fromLatin1(buf);
}

// An empty decoded string is shown as "(zeros)", the word the fixture column uses for such fields,
// so the two sides compare equal.
QString text(const std::string& s) {
    return s.empty() ? QStringLiteral("(zeros)") : QString::fromStdString(s);
}

// Our decoding of a location in the column's words.
void locationFields(const Location& l, const QString& scope, QMap<QString, QString>& out) {
    // Every key is prefixed with scope: empty for a single location, "k." for the k-th position of
    // a batch.
    auto put = [&](const char* key, const QString& v) { out[scope + QLatin1String(key)] = v; };
    put("alarm", fmt("%08x", l.alarm));
    QStringList bits;
    // alarm_bits lists the set bit indices in ascending order. For example, alarm 0x00000005 gives
    // "0,2". The key is left out entirely when no bit is set, as the column does.
    for (int b = 0; b < 32; ++b)
        if (l.alarm & (1u << b))
            bits << QString::number(b);
    if (!bits.isEmpty())
        put("alarm_bits", bits.join(QLatin1Char(',')));
    put("status", fmt("%08x", l.status));
    // fix comes from the library's fixed(), while acc is status bit 0 read directly.
    put("fix", QString::number(l.fixed() ? 1 : 0));
    put("acc", QString::number(l.status & 1));
    // The magnitude is printed with six decimals and a hemisphere letter. -27.455656 becomes
    // "27.455656S" and 153.029616 becomes "153.029616E".
    put("lat", fmt("%.6f%c", std::abs(l.latitude), l.latitude < 0 ? 'S' : 'N'));
    put("lon", fmt("%.6f%c", std::abs(l.longitude), l.longitude < 0 ? 'W' : 'E'));
    put("alt_m", QString::number(l.altitudeM));
    put("speed_kmh", fmt("%.1f", l.speedKmh));
    put("dir", QString::number(l.direction));
    // The time fields are printed as decoded, with a literal "+08" suffix. They appear only when
    // the library marked the time valid.
    if (l.timeValid)
        put("time", fmt("%04d-%02d-%02dT%02d:%02d:%02d+08", l.time.year, l.time.month, l.time.day,
                        l.time.hour, l.time.minute, l.time.second));
    QStringList gnss;
    // Status bits 18 to 21 name the GNSS systems in this order. For example, status 0x000c0002 has
    // bits 18 and 19 set and gives "GPS+BDS". With none set the value is "-".
    const char* names[] = {"GPS", "BDS", "GLONASS", "Galileo"};
    for (int k = 0; k < 4; ++k)
        if (l.status & (1u << (18 + k)))
            gnss << QLatin1String(names[k]);
    put("gnss", gnss.isEmpty() ? QStringLiteral("-") : gnss.join(QLatin1Char('+')));
    // Each item is written as a two-digit hex ID and a decimal length, such as "5d:11". A broken
    // tail adds one more entry marked "!overrun" and sets tlv=broken.
    QStringList items;
    for (const auto& i : l.items)
        items << fmt("%02x:%u", i.id, unsigned(i.length));
    if (l.itemsBroken) {
        items << fmt("%02x:%u!overrun", l.brokenId, l.brokenLength);
        put("tlv", QStringLiteral("broken"));
    }
    put("items", items.join(QLatin1Char(',')));
    // The optional readings are written only when the decoder filled them, so a key the column
    // lacks never shows up from our side.
    if (l.mileageKm)
        put("mileage_km", fmt("%.1f", *l.mileageKm));
    if (l.fuelL)
        put("fuel_l", fmt("%.1f", *l.fuelL));
    if (l.recorderSpeedKmh)
        put("rec_speed_kmh", fmt("%.1f", *l.recorderSpeedKmh));
    if (l.extendedSignals)
        put("ext_signal", fmt("%08x", *l.extendedSignals));
    if (l.io)
        put("io", fmt("%04x", unsigned(*l.io)));
    if (l.analog)
        put("analog", fmt("%08x", *l.analog));
    if (l.signal)
        put("rssi", QString::number(*l.signal));
    if (l.satellites)
        put("sats", QString::number(*l.satellites));
}

// Our decoding of a whole frame in the column's words.
QMap<QString, QString> frameFields(const FrameView& f) {
    QMap<QString, QString> out;
    const auto& h = f.header;
    out["props"] = fmt("%04x", unsigned(h.properties));
    out["body_len"] = QString::number(h.bodyLength);
    // ver exists only in the 2019 header, so it is written only for that form.
    if (h.form == HeaderForm::V2019)
        out["ver"] = QString::number(h.version);
    out["phone"] = QString::fromStdString(h.phone.digits());
    out["serial"] = QString::number(h.serial);
    if (h.subpackaged)
        out["subpkg"] = fmt("%u/%u", unsigned(h.packetNumber), unsigned(h.packetCount));
    switch (h.messageId) {
    case message::kRegistration: {
        const auto r = decodeRegistration(h, f.body);
        // A registration body that fits no layout is still described, as "none(N bytes)" plus the
        // raw body hex, because the column records such bodies the same way.
        if (!r) {
            out["layout"] = fmt("none(%zu bytes)", f.body.size());
            out["body"] = hexOf(f.body);
            break;
        }
        // Indexed by the layout enum's integer value, so this array's order must follow the enum's
        // order.
        const char* layouts[] = {"2011", "2013", "2019"};
        out["layout"] = QLatin1String(layouts[int(r->layout)]);
        out["prov"] = QString::number(r->province);
        out["city"] = QString::number(r->city);
        out["maker"] = text(r->maker);
        out["model"] = text(r->model);
        out["terminal_id"] = text(r->terminalId);
        out["plate_color"] = QString::number(r->plateColor);
        out["plate"] = text(r->plate);
        break;
    }
    case message::kAuthentication: {
        const auto a = decodeAuthentication(h, f.body);
        if (!a)
            break;
        out["code"] = QString::fromStdString(a->code);
        // The length, IMEI and software version exist only in the 2019 authentication body. A 2013
        // body yields the code alone.
        if (a->layout2019) {
            out["code_len"] = QString::number(a->code.size());
            out["imei"] = QString::fromStdString(a->imei);
            out["sw"] = QString::fromStdString(a->softwareVersion);
        }
        break;
    }
    case message::kHeartbeat:
        // An empty heartbeat body adds nothing; a vendor body is shown as hex.
        if (!f.body.empty())
            out["body"] = hexOf(f.body);
        break;
    case message::kLocation: {
        const auto l = decodeLocation(f.body);
        if (l)
            locationFields(*l, {}, out);
        break;
    }
    case message::kQueryAnswer: {
        const auto a = decodeQueryAnswer(f.body);
        if (a) {
            out["reply_serial"] = QString::number(a->replySerial);
            // A query answer is the serial it replies to, followed by an ordinary location with no
            // scope.
            locationFields(a->location, {}, out);
        }
        break;
    }
    case message::kBatch: {
        const auto b = decodeBatch(f.body);
        if (!b)
            break;
        out["count"] = QString::number(b->count);
        out["type"] = b->type == 1 ? QStringLiteral("1(back-fill)") : QStringLiteral("0(normal)");
        // The first position's two-byte length prefix sits at body offset 3. Each step reads a
        // big-endian length and skips past it and its bytes. A length of 0x0024 moves at from 3 to
        // 41.
        std::size_t at = 3;
        for (std::size_t k = 0; k < b->locations.size(); ++k) {
            const auto scope = QString::number(k + 1) + QLatin1Char('.');
            const std::size_t len = (f.body[at] << 8) | f.body[at + 1];
            out[scope + "len"] = QString::number(len);
            at += 2 + len;
            // A position the decoder could not read still gets its len word, but no location
            // words.
            if (b->locations[k])
                locationFields(*b->locations[k], scope, out);
        }
        break;
    }
    default:
        break;
    }
    return out;
}

// Words of the column that describe the string rather than the message, or a 0x0104 body
// that this platform does not read.
bool notCompared(const QString& key, const QString& messageId) {
    static const QStringList keys{
        "chk", "escapes", "raw_7e_inside", "stray_after_check", "param_count", "part_body_len"};
    return keys.contains(key) ||
           (messageId == "0x0104" && (key == "reply_serial" || key == "body"));
}

// Every expected key that is not excluded must exist in ours and match exactly. Extra keys of ours
// are ignored. A failed check returns from this helper only, and Qt Test records the failure
// against the calling test.
void compareFields(const QMap<QString, QString>& expected, const QMap<QString, QString>& ours,
                   const QString& messageId) {
    int compared = 0;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (notCompared(it.key(), messageId))
            continue;
        QVERIFY2(ours.contains(it.key()), qPrintable("we give no " + it.key()));
        QCOMPARE(ours[it.key()], it.value());
        ++compared;
    }
    // This requires at least four compared keys, so a row whose words were mostly excluded or
    // misparsed cannot pass with nothing checked.
    QVERIFY(compared >= 4);
}

// Frames cut by the library's splitter, without their 0x7e flags. joinsTwoFrames() checks each one
// against the hex minus its first and last byte. Each span is copied out so the result outlives
// the feed call.
std::vector<Bytes> cut(const Bytes& stream) {
    std::vector<Bytes> out;
    FrameSplitter s;
    s.feed(stream, [&](std::span<const std::uint8_t> b) { out.emplace_back(b.begin(), b.end()); });
    return out;
}

// A terminal's frame of our own, built the way the standard lays it out.
Bytes terminalFrame(std::uint16_t id, const QByteArray& phoneHex, std::uint16_t serial,
                    const Bytes& body = {}, HeaderForm form = HeaderForm::V2013) {
    // ReplyTo is reused to describe the terminal's own header: form and phone. The phone size is
    // the hex length divided by two, so "013511221122" gives 6 bytes and a 20-digit 2019 phone
    // gives 10.
    ReplyTo to;
    to.form = form;
    const auto phone = bytesOf(phoneHex);
    to.phone.size = static_cast<std::uint8_t>(phone.size());
    std::copy(phone.begin(), phone.end(), to.phone.bytes.begin());
    Bytes out;
    encodeFrame(id, to, serial, body, out);
    return out;
}

// All sessions and authCodeFor() calls that use the default key agree on codes. authenticates()
// passes "k1" or "k2" to make codes that do not match.
SessionConfig config(std::string key = "a key made once") {
    SessionConfig c;
    c.authKey.assign(key.begin(), key.end());
    return c;
}

// One reply as read back. result stays -1 when the reply carries no result byte, as with 0x8201.
struct Sent {
    std::uint16_t id;
    std::uint16_t replySerial;
    std::uint16_t replyId;
    int result;
};

// The replies of an output, read back with the library's own frame reader.
std::vector<Sent> sentOf(const Bytes& replies) {
    std::vector<Sent> out;
    Bytes scratch;
    for (const auto& f : cut(replies)) {
        auto v = decodeFrame(f, scratch);
        if (!v)
            qFatal("a reply we cannot read");
        // replySerial is taken from the first two body bytes whenever the body has at least three.
        // For 0x8001, bytes 2 and 3 are the answered ID and byte 4 the result. For 0x8100 the
        // result is byte 2.
        Sent s{v->header.messageId, 0, 0, -1};
        if (v->body.size() >= 3)
            s.replySerial = static_cast<std::uint16_t>((v->body[0] << 8) | v->body[1]);
        if (s.id == message::kGeneralReply && v->body.size() == 5) {
            s.replyId = static_cast<std::uint16_t>((v->body[2] << 8) | v->body[3]);
            s.result = v->body[4];
        } else if (s.id == message::kRegistrationReply) {
            s.result = v->body[2];
        }
        out.push_back(s);
    }
    return out;
}

// Writes 0x8001 replies as "8001:answeredId:result", such as "8001:0200:2", and other replies as
// "id:result", such as "8100:4". The words are joined by spaces, and no replies give an empty
// string.
QString describe(const std::vector<Sent>& sent) {
    QStringList out;
    for (const auto& s : sent)
        out << (s.id == message::kGeneralReply ? fmt("8001:%04x:%d", unsigned(s.replyId), s.result)
                                               : fmt("%04x:%d", unsigned(s.id), s.result));
    return out.join(QLatin1Char(' '));
}

// Indexed by the Problem kind's integer value, so the names must follow the enum's order. The
// result is comma-joined, and an empty string means no problems.
QString kinds(const std::vector<Problem>& problems) {
    static const char* names[] = {"BadFrame",    "Oversize",   "BadBody",  "BrokenItems",
                                  "Unsupported", "Subpackage", "Tolerated"};
    QStringList out;
    for (const auto& p : problems)
        out << QLatin1String(names[int(p.kind)]);
    return out.join(QLatin1Char(','));
}

} // namespace

// Each private slot is a Qt Test function, and a slot ending in _data supplies the rows of the
// slot with the same name.
class Tracker : public QObject {
    Q_OBJECT
private slots:
    // Every captured frame, read as the independent decoding reads it.
    void decodesEveryFrame_data() {
        // One data row per fixture line, named after it, so a failure names the frame.
        QTest::addColumn<QString>("name");
        for (const auto& r : rows())
            QTest::newRow(qPrintable(r.name)) << r.name;
    }
    void decodesEveryFrame() {
        QFETCH(QString, name);
        const auto& r = row(name);
        const auto wire = bytesOf(r.hex);
        const auto candidates = cut(wire);
        Bytes scratch;
        // This row only holds together when read without splitting, so it is checked apart from
        // the one-candidate path below.
        if (name == "location-raw-7e-inside") {
            // The unescaped 7e cuts it in two on the wire; each half is refused.
            QCOMPARE(candidates.size(), std::size_t(2));
            for (const auto& c : candidates)
                QVERIFY(!decodeFrame(c, scratch));
            // The whole string, as the decoding read it, holds together.
            const auto inner = std::span(wire).subspan(1, wire.size() - 2);
            const auto v = decodeFrame(inner, scratch, Escaping::Unescaped);
            QVERIFY2(v, v ? "" : v.error().message.c_str());
            compareFields(fieldsOf(r.decoded), frameFields(*v), "0x0200");
            return;
        }
        QCOMPARE(candidates.size(), std::size_t(1));
        auto v = decodeFrame(candidates[0], scratch);
        // Both rows fail on length but still yield a parsed header. That header is what lets a
        // session reply 8001:0200:2 to them in badInput().
        if (name == "location-bad-check-and-length" || name == "location-stored-unescaped") {
            QVERIFY(!v);
            QCOMPARE(int(v.error().kind), int(FrameError::Kind::LengthMismatch));
            QVERIFY(v.error().header.has_value());
            if (name == "location-bad-check-and-length")
                return;
            // Read as stored, it is the consistent frame the second reading describes.
            const auto stored = r.decoded.mid(r.decoded.indexOf("as_stored_reading"));
            v = decodeFrame(candidates[0], scratch, Escaping::Unescaped);
            QVERIFY2(v, v ? "" : v.error().message.c_str());
            // An empty message ID is passed, so only the always-excluded keys are skipped.
            compareFields(fieldsOf(stored.mid(stored.indexOf(')') + 1)), frameFields(*v), "");
            return;
        }
        if (name == "location-bad-check") {
            QVERIFY(!v);
            QCOMPARE(int(v.error().kind), int(FrameError::Kind::BadCheck));
            // The message must carry both the received and the computed check byte, ef and 2d.
            QVERIFY(v.error().message.find("收到 ef，应为 2d") != std::string::npos);
            return;
        }
        QVERIFY2(v, v ? "" : v.error().message.c_str());
        const auto expected = fieldsOf(r.decoded);
        // The ID is formatted as "0x0200" and the like, because notCompared() matches 0x0104 in
        // that form.
        compareFields(expected, frameFields(*v), fmt("0x%04x", unsigned(v->header.messageId)));
        // Each of these flags may be raised only by the row named for it. For example, badEscapes
        // must be exactly 3 for the bare-7d row and 0 for all others.
        QCOMPARE(v->header.bit14Without2019Header, name.contains("bit14-but-2013"));
        QCOMPARE(v->strayBytes, name == "query-answer-stray-byte" ? 1u : 0u);
        QCOMPARE(v->badEscapes, name == "location-bare-7d-bytes" ? 3u : 0u);
    }

    // Captured platform replies: each request through a session must give the same bytes.
    void reproducesCapturedReplies_data() {
        QTest::addColumn<QByteArray>("request"); // terminal frames, hex
        QTest::addColumn<int>("platformSerial");
        QTest::addColumn<bool>("query"); // the reply is our 0x8201 after the request
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("heartbeat-vendor-body (traccar #5331)")
            << row("heartbeat-vendor-body").hex << 0 << false
            << QByteArray("7e8001000505805668746700000026000200087e");
        QTest::newRow("auth-2013-phone-as-code (traccar PR #5985)")
            << row("auth-2013-phone-as-code").hex << 0 << false
            << QByteArray("7e800100050145357092170000000b010200087e");
        QTest::newRow("empty heartbeat (traccar PR #5985)")
            << QByteArray("7e000200000145357092170006807e") << 0 << false
            << QByteArray("7e8001000501453570921700000006000200047e");
        QTest::newRow("query 014535709217 (traccar PR #5985)")
            << QByteArray("7e000200000145357092170006807e") << 0 << true
            << QByteArray("7e820100000145357092170000077e");
        QTest::newRow("auth-2013-session-p5997 (traccar PR #5997)")
            << row("auth-2013-session-p5997").hex << 1 << false
            << QByteArray("7e8001000502453031334900010001010200bb7e");
        QTest::newRow("query 024530313349 (traccar PR #5997)")
            << row("auth-2013-session-p5997").hex << 0 << true
            << QByteArray("7e820100000245303133490000bf7e");
        QTest::newRow("location-with-captured-reply (RTVS #5)")
            << row("location-with-captured-reply").hex << 6 << false
            << QByteArray("7e80010005015760005903000601ca020000277e");
    }
    // The first pass only proves the request is accepted without problems.
    void reproducesCapturedReplies() {
        QFETCH(QByteArray, request);
        QFETCH(int, platformSerial);
        QFETCH(bool, query);
        QFETCH(QByteArray, reply);
        Session s(config());
        SessionOutput out;
        s.receive(bytesOf(request), 0, out);
        QCOMPARE(out.problems.size(), std::size_t(0));
        // For a query, the session already knows the terminal from the request; the set serial
        // goes on the 0x8201 it sends.
        if (query) {
            out.clear();
            s.setNextSerial(std::uint16_t(platformSerial));
            QVERIFY(s.queryPosition(out));
        } else {
            QCOMPARE(out.replies.size() > 0, true);
            out.clear();
            // The first receive already spent the session's own serial. A fresh session gets the
            // captured serial before it hears the request, so its first reply carries that serial.
            s = Session(config());
            s.setNextSerial(std::uint16_t(platformSerial));
            s.receive(bytesOf(request), 0, out);
        }
        // out.replies holds every reply frame back to back, so this also proves exactly one frame
        // was sent.
        QCOMPARE(hexOf(out.replies), reply);
    }

    // The platform query to a terminal known only from the log: our own heartbeat of it first.
    void queriesByPhone() {
        Session s(config());
        SessionOutput out;
        // The heartbeat is what teaches the session the phone to query. A session that has heard
        // nothing refuses the query and returns false.
        s.receive(terminalFrame(message::kHeartbeat, "014538236391", 3), 0, out);
        out.clear();
        // Serial 0 is set so the expected 0x8201 bytes are fixed.
        s.setNextSerial(0);
        QVERIFY(s.queryPosition(out));
        QCOMPARE(hexOf(out.replies), QByteArray("7e8201000001453823639100002e7e"));
        Session none(config());
        QVERIFY(!none.queryPosition(out));
    }

    // The same terminal's next location, answered with the next platform serial (RTVS #5).
    void platformSerialCounts() {
        Session s(config());
        // The first reply uses serial 6. The expected second reply differs from the captured first
        // one (…000601ca…) only in serial 7 and the answered serial 0x01cb.
        s.setNextSerial(6);
        SessionOutput out;
        const auto first = bytesOf(row("location-with-captured-reply").hex);
        s.receive(first, 0, out);
        // The next frame of the log: the same body, serial 0x01cb.
        Bytes scratch;
        const auto v = decodeFrame(cut(first)[0], scratch);
        QVERIFY(v);
        // The first frame's body is reused, so the only change in the second frame is its serial.
        const Bytes body(v->body.begin(), v->body.end());
        out.clear();
        s.receive(terminalFrame(message::kLocation, "015760005903", 0x01cb, body), 0, out);
        QCOMPARE(hexOf(out.replies), QByteArray("7e80010005015760005903000701cb020000277e"));
    }

    // The README's computed replies. Registration codes are the README's own (TEST-xxxx), so the
    // 0x8100 encoder is given them; the session's own code is checked in authenticates().
    void reproducesComputedReplies_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("platformSerial");
        // When a code is given, this row tests the 0x8100 encoder with that code. When it is
        // empty, the whole reply comes from a session.
        QTest::addColumn<QString>("code"); // empty: the reply comes from a session
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("register-2013-20byte-model")
            << "register-2013-20byte-model" << 0 << "TEST-0005"
            << QByteArray("7e8100000c0135112211220000000500544553542d30303035827e");
        QTest::newRow("register-2011-8byte-model")
            << "register-2011-8byte-model" << 0 << "TEST-000F"
            << QByteArray("7e8100000c0133456789060000000f00544553542d30303046507e");
        QTest::newRow("register-2019-imei")
            << "register-2019-imei" << 0 << "TEST-5218"
            << QByteArray("7e8100400c01000008664960775821640000521800544553542d353231389e7e");
        QTest::newRow("register-odd-25byte-body: result 4, no code")
            << "register-odd-25byte-body" << 0 << ""
            << QByteArray("7e8100000309402784947000000012049a7e");
        // Platform serial 0x007e must leave the encoder escaped, which is why the expected bytes
        // show 007d02 where the serial sits.
        QTest::newRow("location-std-items: platform serial 007e escaped")
            << "location-std-items-02-03-25-2a-2b" << 0x7e << ""
            << QByteArray("7e80010005069223000241007d02002e020000227e");
        QTest::newRow("batch-2013-backfill-beidou")
            << "batch-2013-backfill-beidou" << 0 << ""
            << QByteArray("7e8001000501445037620200000002070400c77e");
        QTest::newRow("batch-2019: check 7e escaped")
            << "batch-2019" << 0 << ""
            << QByteArray("7e8001400501000008664960775821640000881d0704007d027e");
        QTest::newRow("logout-2019")
            << "logout-2019" << 0 << ""
            << QByteArray("7e800140050100000000041273469434000004b2000300f37e");
        QTest::newRow("auth-binary-imei-phone: phone echoed")
            << "auth-binary-imei-phone" << 0 << ""
            << QByteArray("7e800100054f07788ef676000001820102003a7e");
    }
    void reproducesComputedReplies() {
        QFETCH(QString, request);
        QFETCH(int, platformSerial);
        QFETCH(QString, code);
        QFETCH(QByteArray, reply);
        const auto wire = bytesOf(row(request).hex);
        // The encoder gets the row's code, the data's serial and result 0.
        if (!code.isEmpty()) {
            Bytes scratch;
            const auto v = decodeFrame(cut(wire)[0], scratch);
            QVERIFY(v);
            QVERIFY(decodeRegistration(v->header, v->body));
            Bytes out;
            encodeRegistrationReply(replyTo(v->header), std::uint16_t(platformSerial),
                                    v->header.serial, 0, code.toStdString(), out);
            QCOMPARE(hexOf(out), reply);
            // A session answers the same, with its own code.
            Session s(config());
            SessionOutput so;
            s.receive(wire, 0, so);
            Bytes own;
            encodeRegistrationReply(replyTo(v->header), 0, v->header.serial, 0,
                                    authCodeFor(config().authKey, v->header.phone), own);
            QCOMPARE(hexOf(so.replies), hexOf(own));
            return;
        }
        Session s(config());
        s.setNextSerial(std::uint16_t(platformSerial));
        SessionOutput out;
        s.receive(wire, 0, out);
        QCOMPARE(hexOf(out.replies), reply);
    }

    // Bad input: a reason for each, the standard's reply, and what can be kept is kept. The
    // session first hears a heartbeat of the same phone, as on a connection already in use.
    void badInput_data() {
        QTest::addColumn<QString>("request");  // a row, or "hex:..." for a frame of our own
        QTest::addColumn<QByteArray>("phone"); // the heartbeat first, when not empty
        QTest::addColumn<QString>("problems"); // kinds, in order
        QTest::addColumn<QString>("replies");  // as describe() writes them
        QTest::addColumn<int>("reports");
        // The phone column's heartbeat comes first, so the session replies to the broken frame
        // from its parsed header with result 2.
        QTest::newRow("bad check and short body")
            << "location-bad-check-and-length" << QByteArray("013511221122") << "BadFrame"
            << "8001:0200:2" << 0;
        QTest::newRow("bad check")
            << "location-bad-check" << QByteArray("045460004745") << "BadFrame"
            << "8001:0200:2" << 0;
        // Before any good frame nothing says whose header it is.
        QTest::newRow("bad check on a new connection: no reply")
            << "location-bad-check" << QByteArray() << "BadFrame"
            << "" << 0;
        QTest::newRow("stored unescaped: length mismatch on the wire")
            << "location-stored-unescaped" << QByteArray("4eb6fb4ad628") << "BadFrame"
            << "8001:0200:2" << 0;
        // The second half's header is noise: no reply to it.
        QTest::newRow("raw 7e inside: two broken frames")
            << "location-raw-7e-inside" << QByteArray("012345678910") << "BadFrame,BadFrame"
            << "8001:0200:2" << 0;
        // A tolerated fault is still answered 0, and the location is reported.
        QTest::newRow("bare 7d kept as data")
            << "location-bare-7d-bytes" << QByteArray() << "Tolerated"
            << "8001:0200:0" << 1;
        QTest::newRow("stray byte after the check")
            << "query-answer-stray-byte" << QByteArray() << "Tolerated"
            << "8001:0201:0" << 1;
        QTest::newRow("broken TLV keeps the position")
            << "location-tail-not-tlv" << QByteArray() << "BrokenItems"
            << "8001:0200:0" << 1;
        // Vendor items and a vendor heartbeat body raise no problem at all.
        QTest::newRow("vendor items") << "location-vendor-items-crash" << QByteArray() << ""
                                      << "8001:0200:0" << 1;
        QTest::newRow("vendor heartbeat body") << "heartbeat-vendor-body" << QByteArray() << ""
                                               << "8001:0002:0" << 0;
        QTest::newRow("odd 25-byte registration")
            << "register-odd-25byte-body" << QByteArray() << "BadBody"
            << "8100:4" << 0;
        // The 0x0900 frame is built here and answered with result 3. The location row below
        // carries only 20 zero bytes and is answered 2, while authenticates() shows 28 zero bytes
        // give a report.
        QTest::newRow("unsupported message")
            << "hex:" + QString::fromLatin1(
                            hexOf(terminalFrame(0x0900, "013511221122", 9, Bytes{0xf0, 1, 2})))
            << QByteArray() << "Unsupported"
            << "8001:0900:3" << 0;
        QTest::newRow("location body too short")
            << "hex:" + QString::fromLatin1(
                            hexOf(terminalFrame(0x0200, "013511221122", 9, Bytes(20, 0))))
            << QByteArray() << "BadBody"
            << "8001:0200:2" << 0;
        // "2424" before the first flag is reported once as BadFrame, and the heartbeat that
        // follows is still answered.
        QTest::newRow("noise before the first flag")
            << "hex:2424" + QString::fromLatin1(row("heartbeat-empty").hex) << QByteArray()
            << "BadFrame"
            << "8001:0002:0" << 0;
        // Nine bytes between the flags is too short. No reply is sent, even though the heartbeat
        // told the session this phone.
        QTest::newRow("too short between flags")
            << "hex:7e0002000001453570927e" << QByteArray("014535709217") << "BadFrame"
            << "" << 0;
        // 6000 hex characters are 3000 bytes of 0x11 after a flag. They give Oversize, and the
        // following heartbeat, which brings its own flag, is still answered.
        QTest::newRow("no flag for 3000 bytes, then a frame")
            << "hex:7e" + QString(6000, QLatin1Char('1')) +
                   QString::fromLatin1(row("heartbeat-empty").hex)
            << QByteArray() << "Oversize"
            << "8001:0002:0" << 0;
    }
    void badInput() {
        QFETCH(QString, request);
        QFETCH(QByteArray, phone);
        QFETCH(QString, problems);
        QFETCH(QString, replies);
        QFETCH(int, reports);
        Session s(config());
        SessionOutput out;
        // The heartbeat goes first with serial 1. Its reply is cleared so only the request's
        // effects are checked.
        if (!phone.isEmpty()) {
            s.receive(terminalFrame(message::kHeartbeat, phone, 1), 0, out);
            out.clear();
        }
        const auto wire = request.startsWith("hex:") ? bytesOf(request.mid(4).toLatin1())
                                                     : bytesOf(row(request).hex);
        s.receive(wire, 0, out);
        QCOMPARE(kinds(out.problems), problems);
        // Each problem must carry a reason, not just a kind.
        for (const auto& p : out.problems)
            QVERIFY(!p.message.empty());
        QCOMPARE(describe(sentOf(out.replies)), replies);
        QCOMPARE(int(out.reports.size()), reports);
        // The session still answers the next good frame.
        out.clear();
        // The same phone is used as before, or a default one, so the session must recover for the
        // same terminal.
        s.receive(terminalFrame(message::kHeartbeat, phone.isEmpty() ? "013511221122" : phone, 77),
                  0, out);
        QCOMPARE(describe(sentOf(out.replies)), QStringLiteral("8001:0002:0"));
    }

    // What a broken tail or a vendor's items keep.
    void keepsWhatCanBeRead() {
        Session s(config());
        SessionOutput out;
        // The tail fails as TLV, yet the position is reported with its coordinates, and the 10
        // tail bytes are kept raw.
        s.receive(bytesOf(row("location-tail-not-tlv").hex), 0, out);
        QCOMPARE(out.reports.size(), std::size_t(1));
        const auto& l = out.reports[0].location;
        QVERIFY(l.itemsBroken);
        QCOMPARE(l.latitude, -27.455656);
        QCOMPARE(l.longitude, 153.029616);
        QCOMPARE(l.rawTail.size(), std::size_t(10));
        out.clear();
        s.receive(bytesOf(row("location-vendor-items-crash").hex), 0, out);
        const auto& v = out.reports.at(0).location;
        QCOMPARE(v.items.size(), std::size_t(9));
        QCOMPARE(int(v.items[4].id), 0x5d);
        QCOMPARE(int(v.items[4].length), 11);
        // Kept byte for byte, right after its ID and length in the frame.
        QVERIFY(
            row("location-vendor-items-crash").hex.contains("5d0b" + hexOf(v.value(v.items[4]))));
        QCOMPARE(v.signal.value(), std::uint8_t(22));
    }

    // Split anywhere, fed a byte at a time, or two frames to one read: the same replies and
    // reports as the whole stream at once.
    void streamSplitAnywhere() {
        Bytes stream;
        // Every row but the raw-7e one is joined into one stream. That row splits into two broken
        // halves, which the other rows do not.
        for (const auto& r : rows())
            if (r.name != "location-raw-7e-inside")
                for (auto b : bytesOf(r.hex))
                    stream.push_back(b);
        // Summarises one run as the reply hex, each report's serial and latitude, and the problem
        // count. Two runs are equal only if all three match.
        auto run = [](const std::vector<std::span<const std::uint8_t>>& pieces) {
            Session s(config());
            SessionOutput out;
            QByteArray seen;
            for (auto p : pieces)
                s.receive(p, 0, out);
            for (const auto& rep : out.reports)
                seen += QByteArray::number(rep.serial) + ':' +
                        QByteArray::number(rep.location.latitude, 'f', 6) + ' ';
            return QByteArray(hexOf(out.replies)) + '|' + seen + '|' +
                   QByteArray::number(qulonglong(out.problems.size()));
        };
        const auto whole = run({std::span<const std::uint8_t>(stream)});
        // 13 locations, 18 batch positions, 2 query answers.
        QCOMPARE(whole.count(' '), 33);
        const std::span<const std::uint8_t> all(stream);
        // Tries every cut point from 1 to size − 1, so the stream is decoded once per byte; this
        // is the slow part of the suite.
        for (std::size_t k = 1; k < stream.size(); ++k)
            QCOMPARE(run({all.first(k), all.subspan(k)}), whole);
        std::vector<std::span<const std::uint8_t>> bytes;
        for (std::size_t k = 0; k < stream.size(); ++k)
            bytes.push_back(all.subspan(k, 1));
        QCOMPARE(run(bytes), whole);
    }

    void joinsTwoFrames_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QStringList good;
        for (const auto& r : rows()) {
            Bytes scratch;
            const auto c = cut(bytesOf(r.hex));
            // Only rows that cut to one candidate and decode cleanly are paired, and each is
            // paired with the next good one.
            if (c.size() == 1 && decodeFrame(c[0], scratch))
                good << r.name;
        }
        for (qsizetype k = 0; k + 1 < good.size(); ++k)
            QTest::newRow(qPrintable(good[k] + " + " + good[k + 1])) << good[k] << good[k + 1];
    }
    void joinsTwoFrames() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        const auto a = bytesOf(row(first).hex);
        const auto b = bytesOf(row(second).hex);
        Bytes both = a;
        both.insert(both.end(), b.begin(), b.end());
        // Some terminals share the flag between two frames.
        Bytes shared = a;
        shared.insert(shared.end(), b.begin() + 1, b.end());
        Bytes scratch;
        for (const auto& joined : {both, shared}) {
            const auto c = cut(joined);
            QCOMPARE(c.size(), std::size_t(2));
            // Both joins must give the same two candidates as the frames alone, each without its
            // flags.
            QCOMPARE(hexOf(c[0]), hexOf(std::span(a).subspan(1, a.size() - 2)));
            QCOMPARE(hexOf(c[1]), hexOf(std::span(b).subspan(1, b.size() - 2)));
            QVERIFY(decodeFrame(c[1], scratch));
        }
    }

    // Escaping both ways: every byte value in a body, through our encoder and back.
    void escapesRoundTrip() {
        // Every byte value appears once, then the body is padded with 0x7e up to kMaxBodyBytes.
        // resize would instead truncate if kMaxBodyBytes were below 256.
        Bytes body;
        for (int v = 0; v < 256; ++v)
            body.push_back(std::uint8_t(v));
        body.resize(kMaxBodyBytes, 0x7e);
        // Serial 0x7d7e puts both escape-needing bytes into the header as well.
        const auto frame = terminalFrame(0x0900, "013511221122", 0x7d7e, body);
        // Exactly two 0x7e bytes means only the flags remain; every 0x7e inside was escaped.
        QCOMPARE(std::count(frame.begin(), frame.end(), kFlag), 2);
        Bytes scratch;
        const auto c = cut(frame);
        QCOMPARE(c.size(), std::size_t(1));
        const auto v = decodeFrame(c[0], scratch);
        QVERIFY2(v, v ? "" : v.error().message.c_str());
        QCOMPARE(v->header.serial, std::uint16_t(0x7d7e));
        QCOMPARE(hexOf(v->body), hexOf(body));
        // The largest body, once escaped, must still fit the splitter's limit, or a legal frame
        // would be cut as Oversize.
        QVERIFY(c[0].size() <= kMaxEscapedBytes);
    }

    // Subpackages: the captured 0x0104 pair in either order, each packet acknowledged.
    void reassemblesSubpackages_data() {
        QTest::addColumn<bool>("reversed");
        QTest::newRow("in order") << false;
        QTest::newRow("second first") << true;
    }
    void reassemblesSubpackages() {
        QFETCH(bool, reversed);
        auto one = bytesOf(row("subpackage-0104-packet1of2").hex);
        auto two = bytesOf(row("subpackage-0104-packet2of2").hex);
        if (reversed)
            std::swap(one, two);
        Reassembler r;
        Bytes scratch;
        const auto v1 = decodeFrame(cut(one)[0], scratch);
        QVERIFY(v1);
        const Bytes body1(v1->body.begin(), v1->body.end());
        // The first packet arrives at time 0. It is held as one pending message and the add
        // reports nothing complete.
        const auto a1 = r.add(v1->header, body1, 0);
        QVERIFY(!a1.complete);
        QCOMPARE(r.pending(), std::size_t(1));
        const auto v2 = decodeFrame(cut(two)[0], scratch);
        const auto a2 = r.add(v2->header, v2->body, 1000);
        QVERIFY(a2.complete);
        // The joined body is the two packet bodies, 1008 and 211 bytes, in packet order, whichever
        // arrived first.
        QCOMPARE(a2.complete->body.size(), std::size_t(1008 + 211));
        QCOMPARE(int(a2.complete->body[0]), 0); // reply serial 0
        QCOMPARE(int(a2.complete->body[1]), 0);
        QCOMPARE(int(a2.complete->body[2]), 107); // parameter count
        // The completed message takes serial 1233 even when packet 2 arrives first.
        QCOMPARE(a2.complete->header.serial, std::uint16_t(1233));
        QCOMPARE(r.pending(), std::size_t(0));
        // Nothing is held once a message completes.
        QCOMPARE(r.bytesHeld(), std::size_t(0));

        Session s(config());
        SessionOutput out;
        s.receive(one, 0, out);
        s.receive(two, 0, out);
        // A session acknowledges each packet on its own with result 0.
        QCOMPARE(describe(sentOf(out.replies)), QStringLiteral("8001:0104:0 8001:0104:0"));
        const auto sent = sentOf(out.replies);
        // The first acknowledgement answers the serial of whichever packet arrived first: 1233 or
        // 1250.
        QCOMPARE(sent[0].replySerial, reversed ? std::uint16_t(1250) : std::uint16_t(1233));
        QCOMPARE(kinds(out.problems), QString());
    }

    // A missing packet is asked for once with 0x8003, and the message given up later.
    void asksForMissingPackets() {
        ReassemblyLimits limits;
        Session s([&] {
            auto c = config();
            c.reassembly = limits;
            return c;
        }());
        SessionOutput out;
        s.receive(bytesOf(row("subpackage-0104-packet1of2").hex), 0, out);
        out.clear();
        // The packet came at time 0, so tick times are elapsed milliseconds. One millisecond
        // before askAfterMs nothing is sent.
        s.tick(limits.askAfterMs - 1, out);
        QVERIFY(out.replies.empty());
        s.tick(limits.askAfterMs, out);
        // 0x8003 to 011275400381: first serial 1233 (0x04d1), one packet, number 2.
        Bytes expected;
        ReplyTo to;
        to.phone.size = 6;
        const auto phone = bytesOf("011275400381");
        std::copy(phone.begin(), phone.end(), to.phone.bytes.begin());
        const std::uint8_t body[] = {0x04, 0xd1, 0x01, 0x00, 0x02};
        encodeFrame(message::kResendRequest, to, 1, body, expected);
        QCOMPARE(hexOf(out.replies), hexOf(expected));
        out.clear();
        // A later tick before giveUpAfterMs sends nothing, so the request is made only once.
        s.tick(limits.askAfterMs + 1000, out);
        QVERIFY(out.replies.empty()); // asked once
        // At giveUpAfterMs the half message is dropped with a Subpackage problem and its bytes are
        // freed.
        s.tick(limits.giveUpAfterMs, out);
        QCOMPARE(kinds(out.problems), QStringLiteral("Subpackage"));
        QCOMPARE(s.bufferedBytes(), std::size_t(0));
    }

    // Memory stays bounded whatever a terminal sends as subpackages.
    void boundsReassembly() {
        ReassemblyLimits limits;
        limits.maxMessages = 2;
        limits.maxBytes = 3000;
        Reassembler r(limits);
        Header h;
        h.messageId = 0x0801;
        h.phone.size = 6;
        h.subpackaged = true;
        h.packetCount = 100;
        const Bytes body(1000, 0x55);
        std::size_t problems = 0;
        // Twenty 1000-byte packets spread over five message IDs, each claiming 100 packets, so
        // none ever completes. Holding them all would need 20000 bytes against a limit of 3000.
        for (std::uint16_t id = 0; id < 20; ++id) {
            h.messageId = static_cast<std::uint16_t>(0x0801 + id % 5);
            h.packetNumber = static_cast<std::uint16_t>(1 + id);
            problems += r.add(h, body, id).problem.has_value();
            QVERIFY(r.pending() <= limits.maxMessages);
            QVERIFY(r.bytesHeld() <= limits.maxBytes);
        }
        // Staying within the limits must be visible as problems, not as silent loss.
        QVERIFY(problems > 0);
        // 10000 packets is refused, and so is packet 4 of 3.
        h.packetCount = 10000;
        h.packetNumber = 1;
        QVERIFY(r.add(h, body, 0).problem.has_value());
        h.packetCount = 3;
        h.packetNumber = 4;
        QVERIFY(r.add(h, body, 0).problem.has_value());
    }

    // How a session's authentication is judged, over runs and keys.
    void authenticates_data() {
        QTest::addColumn<bool>("registerFirst");
        // "ISSUED" is replaced by authCodeFor() of this row's key, and "ISSUED:k2" by the code of
        // key k2. Any other text is sent as it stands.
        QTest::addColumn<QString>("code"); // "ISSUED": the code this key makes
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("state");
        using A = AuthState;
        QTest::newRow("registered here, issued code") << true << "ISSUED"
                                                      << "k1" << 0 << int(A::Authenticated);
        QTest::newRow("registered with an earlier run (same key)")
            << false << "ISSUED"
            << "k1" << 0 << int(A::Authenticated);
        // A code this key did not make is still answered 0, but the session marks it Unverified.
        // Only an empty code is refused, with result 1.
        QTest::newRow("code from another platform") << false << "authentication"
                                                    << "k1" << 0 << int(A::Unverified);
        QTest::newRow("code of another key") << false << "ISSUED:k2"
                                             << "k1" << 0 << int(A::Unverified);
        QTest::newRow("empty code") << true << ""
                                    << "k1" << 1 << int(A::None);
    }
    void authenticates() {
        QFETCH(bool, registerFirst);
        QFETCH(QString, code);
        QFETCH(QString, key);
        QFETCH(int, result);
        QFETCH(int, state);
        const QByteArray phone("013511221122");
        Session s(config(key.toStdString()));
        SessionOutput out;
        // After registering, the session knows the plate and the 2013 edition. A heartbeat alone
        // leaves the edition at "2011/2013", since its header cannot tell the two apart.
        if (registerFirst) {
            s.receive(bytesOf(row("register-2013-20byte-model").hex), 0, out);
            QCOMPARE(describe(sentOf(out.replies)), QStringLiteral("8100:0"));
            QVERIFY(s.registered());
            QCOMPARE(QString::fromStdString(s.registration()->plate), QStringLiteral("苏BA6860"));
            QCOMPARE(QString::fromStdString(s.edition()), QStringLiteral("2013"));
        } else {
            // A later run: the terminal goes straight to authentication.
            s.receive(terminalFrame(message::kHeartbeat, phone, 4), 0, out);
            QCOMPARE(QString::fromStdString(s.edition()), QStringLiteral("2011/2013"));
        }
        // Registration alone does not authenticate.
        QCOMPARE(int(s.auth()), int(AuthState::None));
        out.clear();
        Session& use = s;
        std::string c = code.toStdString();
        Bytes scratch;
        // The phone is read back from a decoded frame, so the code is made from the same phone
        // bytes the session will see.
        const auto h = decodeFrame(cut(terminalFrame(0x0002, phone, 0))[0], scratch)->header;
        if (code == "ISSUED")
            c = authCodeFor(config(key.toStdString()).authKey, h.phone);
        else if (code == "ISSUED:k2")
            c = authCodeFor(config("k2").authKey, h.phone);
        // The 2013 authentication body is the code bytes alone, with no length prefix.
        use.receive(terminalFrame(message::kAuthentication, phone, 6, Bytes(c.begin(), c.end())), 0,
                    out);
        QCOMPARE(describe(sentOf(out.replies)), fmt("8001:0102:%d", result));
        QCOMPARE(int(use.auth()), state);
        out.clear();
        // The broken frame gives no report, and the 28-zero-byte location gives a report with this
        // phone's state. The other phone's report has None, because authentication belongs to the
        // phone that made it.
        use.receive(bytesOf(row("location-bad-check-and-length").hex), 0, out);
        use.receive(terminalFrame(message::kLocation, phone, 8, Bytes(28, 0)), 0, out);
        use.receive(bytesOf(row("location-south-west").hex), 0, out); // another phone
        QCOMPARE(out.reports.size(), std::size_t(2));
        QCOMPARE(int(out.reports[0].auth), state);
        QCOMPARE(int(out.reports[1].auth), int(AuthState::None));
        // Logging out ends it.
        out.clear();
        // Logging out raises loggedOut and returns the state to None.
        use.receive(terminalFrame(message::kLogout, phone, 9), 0, out);
        QVERIFY(out.loggedOut);
        QCOMPARE(int(use.auth()), int(AuthState::None));
    }

    // RFC 4231 test cases 1 and 2 for the MAC behind the codes, and the code's form.
    void authCodeMac() {
        const Bytes key1(20, 0x0b);
        const std::string data1 = "Hi There";
        QCOMPARE(
            hexOf(hmacSha256(key1, std::span(reinterpret_cast<const std::uint8_t*>(data1.data()),
                                             data1.size()))),
            QByteArray("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"));
        const std::string key2 = "Jefe", data2 = "what do ya want for nothing?";
        QCOMPARE(hexOf(hmacSha256(
                     std::span(reinterpret_cast<const std::uint8_t*>(key2.data()), key2.size()),
                     std::span(reinterpret_cast<const std::uint8_t*>(data2.data()), data2.size()))),
                 QByteArray("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
        // The same number in a 2013 and a 2019 phone field: the same code.
        PhoneBytes p13, p19;
        p13.size = 6;
        p19.size = 10;
        const auto b13 = bytesOf("013511221122"), b19 = bytesOf("00000000013511221122");
        std::copy(b13.begin(), b13.end(), p13.bytes.begin());
        std::copy(b19.begin(), b19.end(), p19.bytes.begin());
        const Bytes key{1, 2, 3};
        QCOMPARE(authCodeFor(key, p13), authCodeFor(key, p19));
        // The code is 16 characters, and an empty key yields an empty code.
        QCOMPARE(authCodeFor(key, p13).size(), std::size_t(16));
        QVERIFY(authCodeFor({}, p13).empty());
        // number() drops the leading zero digit: 013511221122 becomes 13511221122.
        QCOMPARE(p13.number(), std::string("13511221122"));
        // The binary IMEI of the README's table, with its Luhn digit.
        PhoneBytes imei;
        imei.size = 6;
        const auto bi = bytesOf("4f07788ef676");
        std::copy(bi.begin(), bi.end(), imei.bytes.begin());
        QCOMPARE(imei.number(), std::string("868935060005020"));
    }

    // A 2019 terminal: register, authenticate (2019 body), report; replies in the 2019 form.
    void session2019() {
        Session s(config());
        SessionOutput out;
        s.receive(bytesOf(row("register-2019-imei").hex), 0, out);
        QCOMPARE(QString::fromStdString(s.edition()), QStringLiteral("2019"));
        QCOMPARE(s.registration()->model, std::string("MD300"));
        Bytes scratch;
        const auto reply = decodeFrame(cut(out.replies)[0], scratch);
        QVERIFY(reply);
        QCOMPARE(int(reply->header.form), int(HeaderForm::V2019));
        // The 0x8100 body is the answered serial and the result, three bytes in all, followed by
        // the code.
        const std::string code(reply->body.begin() + 3, reply->body.end());
        QCOMPARE(code, authCodeFor(config().authKey, s.phone().value()));
        // The 2019 authentication body is a length byte, the code, the 15-digit IMEI, and the
        // software version zero-padded to 20 bytes: "1.0" plus 17 zeros.
        Bytes auth{std::uint8_t(code.size())};
        auth.insert(auth.end(), code.begin(), code.end());
        const std::string imei = "866496077582164", sw = "1.0";
        auth.insert(auth.end(), imei.begin(), imei.end());
        auth.insert(auth.end(), sw.begin(), sw.end());
        auth.resize(auth.size() + 20 - sw.size(), 0);
        out.clear();
        s.receive(terminalFrame(message::kAuthentication, "00000866496077582164", 21017, auth,
                                HeaderForm::V2019),
                  0, out);
        QCOMPARE(describe(sentOf(out.replies)), QStringLiteral("8001:0102:0"));
        QCOMPARE(int(s.auth()), int(AuthState::Authenticated));
        out.clear();
        s.receive(bytesOf(row("batch-2019").hex), 0, out);
        // One batch frame gives one report of kind Batch that carries the session's
        // authentication.
        QCOMPARE(out.reports.size(), std::size_t(1));
        QCOMPARE(int(out.reports[0].kind), int(ReportKind::Batch));
        QCOMPARE(int(out.reports[0].auth), int(AuthState::Authenticated));
        QCOMPARE(out.reports[0].location.latitude, -27.263378);
    }

    // The 2019 authentication body read field by field, and a wrong-length one as a 2013 code.
    void bit14But2013Answered2013() {
        Session s(config());
        SessionOutput out;
        // A frame with bit 14 set but a 2013 header is answered in the 2013 form with its 12-digit
        // phone, and its code is not accepted as verified.
        s.receive(bytesOf(row("auth-bit14-but-2013-header").hex), 0, out);
        Bytes scratch;
        const auto reply = decodeFrame(cut(out.replies)[0], scratch);
        QVERIFY(reply);
        QCOMPARE(int(reply->header.form), int(HeaderForm::V2013));
        QCOMPARE(QString::fromStdString(reply->header.phone.digits()),
                 QStringLiteral("010030000681"));
        QCOMPARE(int(s.auth()), int(AuthState::Unverified));
    }

    void timeZones_data() {
        QTest::addColumn<int>("zoneMinutes");
        QTest::addColumn<qlonglong>("utcMs");
        // location-south-west: 2015-01-01 19:42:57 on the terminal's clock.
        QTest::newRow("GMT+8 (the standard)") << 480 << qlonglong(1420112577000LL);
        QTest::newRow("UTC clock") << 0 << qlonglong(1420141377000LL);
        QTest::newRow("GMT-3") << -180 << qlonglong(1420152177000LL);
    }
    void timeZones() {
        QFETCH(int, zoneMinutes);
        QFETCH(qlonglong, utcMs);
        Bytes scratch;
        const auto v = decodeFrame(cut(bytesOf(row("location-south-west").hex))[0], scratch);
        LocationOptions o;
        o.zoneMinutes = zoneMinutes;
        const auto l = decodeLocation(v->body, o);
        QVERIFY(l && l->timeValid);
        QCOMPARE(qlonglong(l->utcMs), utcMs);
    }

    void impossibleTimesKeepTheReport_data() {
        QTest::addColumn<QByteArray>("bcd");
        QTest::newRow("all zeros (no fix yet)") << QByteArray("000000000000");
        QTest::newRow("month 13") << QByteArray("251301000000");
        QTest::newRow("29 February 2025") << QByteArray("250229000000");
        QTest::newRow("not BCD") << QByteArray("2501010000a0");
    }
    void impossibleTimesKeepTheReport() {
        QFETCH(QByteArray, bcd);
        // The BCD time is appended after 22 bytes of other fields. Whatever the time, the report
        // decodes and stays fixed, and only timeValid is cleared.
        Bytes body = bytesOf("000000000000000301587d0106cbf1c60000000000");
        body.resize(22, 0);
        for (auto b : bytesOf(bcd))
            body.push_back(b);
        const auto l = decodeLocation(body);
        QVERIFY(l);
        QVERIFY(!l->timeValid);
        QVERIFY(l->fixed());
    }

    void names_data() {
        QTest::addColumn<quint32>("alarm");
        QTest::addColumn<quint32>("status");
        QTest::addColumn<QString>("alarms");
        QTest::addColumn<QString>("states");
        QTest::newRow("nothing set") << 0u << 0u << ""
                                     << "ACC关、未定位、营运";
        QTest::newRow("emergency, overspeed, fatigue") << 0x7u << 0x3u << "紧急报警、超速、疲劳驾驶"
                                                       << "ACC开、定位、营运";
        QTest::newRow("GNSS faults")
            << 0x70u << 0x000c0002u << "GNSS模块发生故障、GNSS天线未接、GNSS天线短路"
            << "ACC关、定位、营运、GPS、北斗";
        QTest::newRow("power") << 0x180u << 0x1c10u << "终端主电源欠压、终端主电源掉电"
                               << "ACC关、未定位、停运、油路断开、电路断开、车门加锁";
        QTest::newRow("vendor bit 17, all systems")
            << 0x20000u << 0x003c0022u << "报警位17"
            << "ACC关、定位、营运、经纬度已加密、GPS、北斗、GLONASS、Galileo";
        QTest::newRow("high bits") << 0xe0000000u << 0u << "碰撞预警、侧翻预警、非法开门"
                                   << "ACC关、未定位、营运";
    }
    void names() {
        QFETCH(quint32, alarm);
        QFETCH(quint32, status);
        QFETCH(QString, alarms);
        QFETCH(QString, states);
        // The names are joined by "、". A vendor alarm bit without a standard name gets a numbered
        // name, such as "报警位17".
        QCOMPARE(QString::fromStdString(joinNames(alarmNames(alarm))), alarms);
        QCOMPARE(QString::fromStdString(joinNames(statusNames(status))), states);
        // Every one of the 32 alarm bits must have some name, so no set bit is ever dropped from a
        // list.
        for (unsigned b = 0; b < 32; ++b)
            QVERIFY(!alarmName(b).empty());
    }
};

// Runs the tests without a GUI application. The moc include after it is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(Tracker)
#include "tst_tracker.moc"
