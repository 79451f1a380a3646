// The progress line's text for given states: bytes, rate, time left, a bar only when the size
// is known; and the line as a real terminal gets it from the running program.
#include "Progress.h"

#include <QTest>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

    // corlune-convert with its standard error on a pseudo-terminal, fed a CSV through a pipe for
    // about two seconds: the line is drawn and redrawn in place, and wiped at the end, so the
    // shell's prompt does not land behind it. With -q the terminal gets nothing.
    void drawnOnARealTerminal_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("a terminal") << QStringList{} << true;
        QTest::newRow("quiet") << QStringList{"-q"} << false;
    }
    void drawnOnARealTerminal() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, drawn);
        int master = -1, slave = -1;
        QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
        int input[2];
        QVERIFY(::pipe(input) == 0);
        std::vector<std::string> args{CORLUNE_CONVERT, "--format", "csv"};
        for (const QString& a : arguments)
            args.push_back(a.toStdString());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::dup2(input[0], STDIN_FILENO);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(slave, STDERR_FILENO);
            ::close(input[1]);
            ::close(master);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(slave);

        // Read the terminal on a thread of its own, so a full terminal never stalls the program.
        QByteArray screen;
        std::thread reader([&] {
            char buffer[4096];
            for (;;) {
                const ssize_t got = ::read(master, buffer, sizeof buffer);
                if (got <= 0)
                    break; // EIO once the program, the last holder of the slave, has ended
                screen.append(buffer, got);
            }
        });
        const std::string header = "lng,lat\n";
        QCOMPARE(::write(input[1], header.data(), header.size()), ssize_t(header.size()));
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2200);
        for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
            std::string rows;
            for (int j = 0; j < 200; ++j)
                rows += "116.4" + std::to_string(j) + ",39.9" + std::to_string(i % 10) + "\n";
            QCOMPARE(::write(input[1], rows.data(), rows.size()), ssize_t(rows.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(input[1]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        reader.join();
        ::close(master);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        if (!drawn) {
            QVERIFY2(screen.isEmpty(), screen.constData());
            return;
        }
        // Drawn more than once, each time from the line's start, with a count of records.
        QVERIFY2(screen.count("records/s") >= 2, screen.constData());
        QVERIFY2(screen.startsWith('\r'), screen.constData());
        QVERIFY2(screen.endsWith("\r\x1b[K"), screen.constData());
        QVERIFY2(!screen.contains('\n'), screen.constData());
    }
};

QTEST_APPLESS_MAIN(ProgressLine)
#include "tst_progress.moc"
