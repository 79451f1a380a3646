// The progress line's text for given states: bytes, rate, time left, a bar only when the size
// is known.
#include "Progress.h"

#include <QTest>

using corlune::cli::Progress;

class ProgressLine : public QObject {
    Q_OBJECT
private slots:
    void text_data() {
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<qlonglong>("total");
        QTest::addColumn<qulonglong>("records");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("half way") << qulonglong(50'000'000) << qlonglong(100'000'000)
                                  << qulonglong(2'000'000) << 2.0
                                  << QByteArray(
                                         " 50% 50.0 MB of 100.0 MB, 1.0 M records/s, 2 s left");
        QTest::newRow("a pipe: no size, no bar, no time left")
            << qulonglong(1'500'000'000) << qlonglong(-1) << qulonglong(300'000) << 3.0
            << QByteArray("1.5 GB, 100000 records/s");
        QTest::newRow("done") << qulonglong(400'000) << qlonglong(400'000) << qulonglong(10) << 1.0
                              << QByteArray("100% 400 kB of 400 kB, 10 records/s, 0 s left");
    }
    void text() {
        QFETCH(qulonglong, bytes);
        QFETCH(qlonglong, total);
        QFETCH(qulonglong, records);
        QFETCH(double, seconds);
        QFETCH(QByteArray, expected);
        const QByteArray line =
            QByteArray::fromStdString(Progress::line(bytes, total, records, seconds, 100));
        QVERIFY2(line.size() <= 100, line.constData());
        QVERIFY2(line.endsWith(expected), line.constData());
        if (total < 0) {
            QCOMPARE(line, expected);
            return;
        }
        // The bar is filled in proportion to the bytes read.
        QVERIFY(line.startsWith('['));
        const QByteArray bar = line.mid(1, line.indexOf(']') - 1);
        QVERIFY(bar.size() >= 10);
        QCOMPARE(bar.count('#') + bar.count('.'), bar.size());
        QCOMPARE(bar.count('#'), int(double(bytes) / double(total) * bar.size()));
    }
};

QTEST_APPLESS_MAIN(ProgressLine)
#include "tst_progress.moc"
