// Reading a coordinate text as a number and writing it with six decimals.
#include "DecimalNumber.h"

#include <QTest>

using namespace corlune;

class DecimalNumber : public QObject {
    Q_OBJECT
private slots:
    void formatsNumbers_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("longitude") << QByteArray("113.81659613041") << QByteArray("113.816596");
        QTest::newRow("latitude") << QByteArray("22.680435012345") << QByteArray("22.680435");
        QTest::newRow("spaces around") << QByteArray(" 113.8 ") << QByteArray("113.800000");
        QTest::newRow("exponent") << QByteArray("1e2") << QByteArray("100.000000");
        QTest::newRow("exponent with sign") << QByteArray("-25E-1") << QByteArray("-2.500000");
        QTest::newRow("plus sign") << QByteArray("+7") << QByteArray("7.000000");
        QTest::newRow("separator last") << QByteArray("5.") << QByteArray("5.000000");
        QTest::newRow("separator first") << QByteArray("-.25") << QByteArray("-0.250000");
        QTest::newRow("zero") << QByteArray("0") << QByteArray("0.000000");
        // Halfway cases go away from zero.
        QTest::newRow("halfway up") << QByteArray("113.8165965") << QByteArray("113.816597");
        QTest::newRow("halfway negative") << QByteArray("-0.0000005") << QByteArray("-0.000001");
        // Read as a double, this one lies just below halfway and would stay at 1.000001.
        QTest::newRow("halfway needs extended precision")
            << QByteArray("1.0000015") << QByteArray("1.000002");
        // Below halfway in binary, exactly halfway once rounded to 18 significant digits.
        QTest::newRow("halfway judged on 18 digits") << QByteArray("0.000000"
                                                                   "4"
                                                                   "9999999999999999999")
                                                     << QByteArray("0.000001");
        QTest::newRow("below halfway at 18 digits") << QByteArray("0.000000"
                                                                  "4"
                                                                  "99999999999999999")
                                                    << QByteArray("0.000000");
        QTest::newRow("negative rounds to zero unsigned")
            << QByteArray("-0.0000001") << QByteArray("0.000000");
        QTest::newRow("negative zero unsigned") << QByteArray("-0") << QByteArray("0.000000");
        QTest::newRow("carry into a new digit")
            << QByteArray("999999.9999995") << QByteArray("1000000.000000");
        QTest::newRow("negative carry") << QByteArray("-999.9999996") << QByteArray("-1000.000000");
        // No grouping and no exponent, however large.
        QTest::newRow("large value")
            << QByteArray("1e20") << QByteArray("100000000000000000000.000000");
        QTest::newRow("too small for the type") << QByteArray("1e-5000") << QByteArray("0.000000");
        QTest::newRow("huge exponent, tiny value")
            << QByteArray("0.0001e-99999999999999999999") << QByteArray("0.000000");
    }
    void formatsNumbers() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, written);
        const auto result = formatCoordinateText(text.toStdString());
        QVERIFY2(result.has_value(), result ? "" : result.error().c_str());
        QCOMPARE(QByteArray::fromStdString(*result), written);
    }

    // The message quotes the text exactly as given, spaces included.
    void rejectsNonNumbers_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("spaces only") << QByteArray("   ");
        QTest::newRow("tab") << QByteArray("\t1");
        QTest::newRow("line break") << QByteArray("1\n");
        QTest::newRow("comma separator") << QByteArray("1,5");
        QTest::newRow("two separators") << QByteArray("1.2.3");
        QTest::newRow("separator alone") << QByteArray(" . ");
        QTest::newRow("sign alone") << QByteArray("-");
        QTest::newRow("two signs") << QByteArray("+-1");
        QTest::newRow("space after sign") << QByteArray("- 1");
        QTest::newRow("space inside") << QByteArray("1 2");
        QTest::newRow("exponent without digits") << QByteArray("1e");
        QTest::newRow("exponent sign without digits") << QByteArray("1e+");
        QTest::newRow("exponent without mantissa") << QByteArray("e5");
        QTest::newRow("brace left by the scan") << QByteArray("2.2}");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("infinity") << QByteArray("inf");
        QTest::newRow("not a number") << QByteArray("nan");
        QTest::newRow("hexadecimal") << QByteArray("0x10");
        QTest::newRow("full-width digit") << QByteArray("１");
        QTest::newRow("embedded NUL") << QByteArray("1\0", 2);
        QTest::newRow("too large for the type") << QByteArray("1e5000");
    }
    void rejectsNonNumbers() {
        QFETCH(QByteArray, text);
        const auto result = formatCoordinateText(text.toStdString());
        QVERIFY2(!result.has_value(), result ? result->c_str() : "");
        QCOMPARE(QByteArray::fromStdString(result.error()),
                 "'" + text + "' is not a valid floating point value");
    }

    // Held with a 64-bit significand: the value read is no double in disguise.
    void readsInExtendedPrecision() {
        const auto value = readDecimalNumber("1.0000015");
        QVERIFY(value.has_value());
        QVERIFY(*value != static_cast<long double>(1.0000015));
    }
};

QTEST_APPLESS_MAIN(DecimalNumber)
#include "tst_decimal_number.moc"
