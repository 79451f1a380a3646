// The plain-text scan of the service's reply, row by row of its known cases.
#include "ReplyScanner.h"
#include <QTest>

using namespace corlune;

namespace {
const QByteArray keyMissingY = "无关键字：\"y\",无法获取定位等信息:";

QByteArray separatorMissing(const QByteArray& reply) {
    return "无间隔符（:）无法获取定位等信息:" + reply;
}
QByteArray terminatorMissing(const QByteArray& reply) {
    return "无结尾符（,/}）无法获取定位等信息:" + reply;
}

QByteArray bytes(const std::string& s) {
    return QByteArray::fromStdString(s);
}
QByteArray messageOf(const FieldScan& scan) {
    return scan.statusMessage ? bytes(*scan.statusMessage) : QByteArray();
}
} // namespace

class ReplyScanner : public QObject {
    Q_OBJECT
private slots:
    // Both keys scanned from the start of the same reply, x first; `status` is the message the
    // status line ends with (empty: neither call failed, the line keeps what it had).
    void bothKeys_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("x");
        QTest::addColumn<QByteArray>("y");
        QTest::addColumn<QByteArray>("status");

        QTest::newRow("one result")
            << QByteArray(R"({"status":0,"result":[{"x":113.81659613041,"y":22.680435012345}]})")
            << QByteArray("113.81659613041") << QByteArray("22.680435012345") << QByteArray();
        // The ',' between two results ends y's value, so the '}' before it stays in the value.
        QTest::newRow("two results")
            << QByteArray(R"({"status":0,"result":[{"x":1.1,"y":2.2},{"x":3.3,"y":4.4}]})")
            << QByteArray("1.1") << QByteArray("2.2}") << QByteArray();
        // y scanned from the reply's start, not from where x ended.
        QTest::newRow("y before x") << QByteArray(R"({"y":22.6,"x":113.8})") << QByteArray("113.8")
                                    << QByteArray("22.6") << QByteArray();
        QTest::newRow("quoted values") << QByteArray(R"({"x":"113.8","y":"22.6"})")
                                       << QByteArray("113.8") << QByteArray("22.6") << QByteArray();
        // Nothing is trimmed; the space between key and ':' is not part of the value.
        QTest::newRow("spaces kept")
            << QByteArray(R"({"x": 113.8 , "y" : 22.6 })") << QByteArray(" 113.8 ")
            << QByteArray(" 22.6 ") << QByteArray();
        QTest::newRow("tab and line break kept")
            << QByteArray("{\"x\":\t1\n,\"y\":2}") << QByteArray("\t1\n") << QByteArray("2")
            << QByteArray();
        QTest::newRow("empty values")
            << QByteArray(R"({"x":,"y":})") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("comma inside a quoted value")
            << QByteArray(R"({"x":"1,5","y":1})") << QByteArray("1") << QByteArray("1")
            << QByteArray();
        // A '}' before the first ',' is no terminator.
        QTest::newRow("nested object") << QByteArray(R"({"x":{"v":1},"y":2})")
                                       << QByteArray("{v:1}") << QByteArray("2") << QByteArray();
        QTest::newRow("null and true") << QByteArray(R"({"x":null,"y":true})") << QByteArray("null")
                                       << QByteArray("true") << QByteArray();
        QTest::newRow("key first seen as a value")
            << QByteArray(R"({"name":"x","x":5,"y":6})") << QByteArray() << QByteArray("6")
            << separatorMissing(R"({"name":"x","x":5,"y":6})");
        QTest::newRow("keys in upper case")
            << QByteArray(R"({"X":1,"Y":2})") << QByteArray() << QByteArray() << keyMissingY;
        QTest::newRow("empty reply") << QByteArray() << QByteArray() << QByteArray() << keyMissingY;
        // The first call's terminator-missing message is replaced by the second call's.
        QTest::newRow("cut off after x")
            << QByteArray(R"({"x":1.5)") << QByteArray() << QByteArray() << keyMissingY;
        // Searches after the first start at the key: the ',' and ':' before it do not count.
        QTest::newRow("separators before the key")
            << QByteArray(R"({"a":1,"b":{},"x":7})") << QByteArray("7") << QByteArray()
            << keyMissingY;
        QTest::newRow("reply in Chinese") << QByteArray(R"({"msg":"转换成功","x":1,"y":2})")
                                          << QByteArray("1") << QByteArray("2") << QByteArray();
    }
    void bothKeys() {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, x);
        QFETCH(QByteArray, y);
        QFETCH(QByteArray, status);
        const FieldScan xScan = getFieldValue("\"x\"", reply.toStdString());
        const FieldScan yScan = getFieldValue("\"y\"", reply.toStdString());
        QCOMPARE(bytes(xScan.value), x);
        QCOMPARE(bytes(yScan.value), y);
        QCOMPARE(yScan.statusMessage ? messageOf(yScan) : messageOf(xScan), status);
    }

    // Each failure's own message, and the reply it quotes: always the whole reply text.
    void failureMessages_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("key missing names the key, not the reply")
            << QByteArray(R"({"X":1})") << QByteArray("无关键字：\"x\",无法获取定位等信息:");
        // Quotes the reply from its start, not the tail from the key on.
        QTest::newRow("terminator missing")
            << QByteArray(R"({"a":1,"x":1.5)") << terminatorMissing(R"({"a":1,"x":1.5)");
        // ':' after the terminator belongs to the next piece.
        QTest::newRow("separator missing")
            << QByteArray(R"({"x" ,:1})") << separatorMissing(R"({"x" ,:1})");
        QTest::newRow("message keeps a Chinese reply whole")
            << QByteArray(R"({"名称":"x","x":5})") << separatorMissing(R"({"名称":"x","x":5})");
    }
    void failureMessages() {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, message);
        const FieldScan scan = getFieldValue("\"x\"", reply.toStdString());
        QCOMPARE(bytes(scan.value), QByteArray());
        QCOMPARE(messageOf(scan), message);
    }

    void emptyValueIsNoFailure() {
        const FieldScan scan = getFieldValue("\"x\"", R"({"x":""})");
        QCOMPARE(bytes(scan.value), QByteArray());
        QVERIFY(!scan.statusMessage);
    }

    void removeChar_data() {
        QTest::addColumn<QByteArray>("character");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("quotes anywhere")
            << QByteArray("\"") << QByteArray("\"a\"\"b\"") << QByteArray("ab");
        QTest::newRow("order kept") << QByteArray("a") << QByteArray("banana") << QByteArray("bnn");
        QTest::newRow("absent") << QByteArray("\"") << QByteArray("1.5 ") << QByteArray("1.5 ");
        QTest::newRow("empty text") << QByteArray("\"") << QByteArray() << QByteArray();
        // A multi-byte character goes as a whole and leaves its neighbours intact.
        QTest::newRow("Chinese character")
            << QByteArray("中") << QByteArray("中文中") << QByteArray("文");
    }
    void removeChar() {
        QFETCH(QByteArray, character);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, result);
        QCOMPARE(bytes(corlune::removeChar(character.toStdString(), text.toStdString())), result);
    }
};

QTEST_APPLESS_MAIN(ReplyScanner)
#include "tst_reply_scanner.moc"
