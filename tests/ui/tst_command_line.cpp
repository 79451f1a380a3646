// The window's command line: read into what the window is given, and the real program started as
// a process for what it answers without opening the window.
#include "CommandLine.h"
#include "TestMain.h"

#include <QProcess>
#include <QProcessEnvironment>

using namespace corlune;

namespace {

// "feed=… ref=SYSTEM LON LAT files=…" of what was read, or "exit N: first line of the answer".
QString describe(const std::variant<CommandLine, CommandLineAnswer>& read) {
    // An answer is shown as its exit code and only the text before the first newline, so
    // multi-line help is checked by its usage line alone: "-h" gives "exit 0: Usage: … [options]
    // [FILE]".
    if (const auto* answer = std::get_if<CommandLineAnswer>(&read))
        return QStringLiteral("exit %1: %2")
            .arg(answer->exitCode)
            .arg(answer->text.section('\n', 0, 0));
    // The answer case has already returned, so the variant holds a CommandLine here and std::get
    // cannot throw.
    const auto& line = std::get<CommandLine>(read);
    QStringList parts;
    // The feed is optional: an engaged but empty feed prints "feed=", which is how a feed turned
    // off differs from no feed given (an empty description).
    if (line.feed)
        parts << QStringLiteral("feed=") + *line.feed;
    // Coordinates use 'g' with 12 significant digits, so 116.404 reads back as "116.404" and 3 as
    // "3", with no padding zeros to spell out in the rows.
    if (line.reference)
        parts << QStringLiteral("ref=%1 %2 %3")
                     .arg(QString::fromLatin1(geodesy::datumName(line.reference->system)))
                     .arg(line.reference->position.x, 0, 'g', 12)
                     .arg(line.reference->position.y, 0, 'g', 12);
    if (!line.files.isEmpty())
        parts << QStringLiteral("files=") + line.files.join(QLatin1Char('|'));
    // Each present part is joined by one space; with nothing given the result is the empty string
    // that the "nothing" row expects.
    return parts.join(QLatin1Char(' '));
}

// exitCode keeps -1 when the process never finished and becomes -2 when it crashed, so neither can
// pass for a real exit code of 0 or 2.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// The real program, started without a display unless `withDisplay`.
Run runProgram(const QStringList& arguments, bool withDisplay) {
    QProcess process;
    // Starting from the whole system environment keeps everything else the program needs; only the
    // display variables are taken out below.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both the X11 and the Wayland variables are removed, so the program has no display of either
    // kind to connect to.
    if (!withDisplay) {
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    process.setProcessEnvironment(env);
    // The arguments given here exclude the program name, which QProcess supplies from the path.
    process.start(QStringLiteral(CORLUNE_EXE), arguments);
    Run run;
    // The wait is bounded at 60 seconds; on timeout the process is killed and waited for, so it
    // does not outlive this test run, and the run is reported with exit code -1.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("did not end");
        return run;
    }
    // Output is read only after the process has ended, decoded with the local 8-bit encoding.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    // Each row's argument list begins with the program name, as argv would, and gives the
    // describe() text expected for it.
    void reads_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("read");
        QTest::newRow("nothing") << QStringList{"Corlune"} << "";
        QTest::newRow("feed with equals")
            << QStringList{"Corlune", "--feed=tcp://h:1"} << "feed=tcp://h:1";
        QTest::newRow("feed separate")
            << QStringList{"Corlune", "--feed", "gpsd://h"} << "feed=gpsd://h";
        QTest::newRow("empty feed turns it off") << QStringList{"Corlune", "--feed="} << "feed=";
        QTest::newRow("last feed wins")
            << QStringList{"Corlune", "--feed=a", "--feed", "serial:/dev/ttyS1?baud=9600"}
            << "feed=serial:/dev/ttyS1?baud=9600";
        // A "--feed" with nothing after it is a usage error with exit code 2, not an empty feed.
        QTest::newRow("feed without its value")
            << QStringList{"Corlune", "--feed"} << "exit 2: Corlune: Missing value after '--feed'.";
        QTest::newRow("reference, wgs84 by default")
            << QStringList{"Corlune", "--reference", "116.404,39.915"}
            << "ref=wgs84 116.404 39.915";
        QTest::newRow("reference system in any case")
            << QStringList{"Corlune", "--reference=116.404,39.915,BD09"}
            << "ref=bd09 116.404 39.915";
        QTest::newRow("reference with blanks")
            << QStringList{"Corlune", "--reference", " -70.6693 , -33.8688 , Gcj02 "}
            << "ref=gcj02 -70.6693 -33.8688";
        QTest::newRow("reference one number")
            << QStringList{"Corlune", "--reference", "116.404"}
            << "exit 2: Corlune: --reference '116.404': expected LON,LAT or LON,LAT,SYSTEM in "
               "degrees, such as 116.404,39.915 or 116.404,39.915,bd09";
        QTest::newRow("reference four parts")
            << QStringList{"Corlune", "--reference", "1,2,wgs84,3"}
            << "exit 2: Corlune: --reference '1,2,wgs84,3': expected LON,LAT or LON,LAT,SYSTEM "
               "in degrees, such as 116.404,39.915 or 116.404,39.915,bd09";
        QTest::newRow("reference not a number")
            << QStringList{"Corlune", "--reference", "116.404,39.9x"}
            << "exit 2: Corlune: --reference '116.404,39.9x': '39.9x' is not a number";
        // Split on commas, "116,404;39,915" gives "116", "404;39" and "915", so the second part is
        // the first to fail as a number.
        QTest::newRow("reference decimal comma")
            << QStringList{"Corlune", "--reference", "116,404;39,915"}
            << "exit 2: Corlune: --reference '116,404;39,915': '404;39' is not a number";
        QTest::newRow("reference unknown system")
            << QStringList{"Corlune", "--reference", "116.4,39.9,utm"}
            << "exit 2: Corlune: --reference '116.4,39.9,utm': the system must be wgs84, gcj02 "
               "or bd09, not 'utm'";
        // Metres, not degrees: the engine knows it, the reference does not take it.
        QTest::newRow("reference in a plane's metres")
            << QStringList{"Corlune", "--reference", "12958160,4825923,bd09mc"}
            << "exit 2: Corlune: --reference '12958160,4825923,bd09mc': the system must be "
               "wgs84, gcj02 or bd09, not 'bd09mc'";
        // The range is checked only after both numbers parse: 91 is a valid number but lies beyond
        // 90.
        QTest::newRow("reference out of range")
            << QStringList{"Corlune", "--reference", "116.4,91"}
            << "exit 2: Corlune: --reference '116.4,91': Latitude 91 is outside -90 to 90 degrees";
        QTest::newRow("last reference wins")
            << QStringList{"Corlune", "--reference", "1,2", "--reference", "3,4,bd09"}
            << "ref=bd09 3 4";
        QTest::newRow("file") << QStringList{"Corlune", "drive.gpx"} << "files=drive.gpx";
        QTest::newRow("file after options")
            << QStringList{"Corlune", "--feed=", "drive.gpx", "--reference", "1,2"}
            << "feed= ref=wgs84 1 2 files=drive.gpx";
        // "--" ends the options, so a following argument that starts with dashes is taken as a
        // file.
        QTest::newRow("file that looks like an option")
            << QStringList{"Corlune", "--", "--odd.gpx"} << "files=--odd.gpx";
        QTest::newRow("several files, for the window to refuse")
            << QStringList{"Corlune", "a.gpx", "b.kml"} << "files=a.gpx|b.kml";
        // The message names the program by the base name of the first argument: "/usr/bin/corlune"
        // is shown as "corlune".
        QTest::newRow("unknown option") << QStringList{"/usr/bin/corlune", "--bogus"}
                                        << "exit 2: corlune: Unknown option 'bogus'.";
        QTest::newRow("version") << QStringList{"Corlune", "--version"}
                                 << "exit 0: Corlune 1.2.0.0";
        // The usage line names this test's own first argument, not the "Corlune" in the list.
        QTest::newRow("help") << QStringList{"Corlune", "-h"}
                              << "exit 0: Usage: " + QCoreApplication::arguments().constFirst() +
                                     " [options] [FILE]";
    }
    void reads() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, read);
        QCOMPARE(describe(readCommandLine(arguments)), read);
    }

    // An explicit empty feed on the command line clears a feed taken from the settings file.
    void settingsTakeTheCommandLine() {
        AppSettings settings = defaultSettings();
        settings.deviceFeed = QStringLiteral("tcp://from-the-file:1");
        const auto read =
            readCommandLine({"Corlune", "--feed=", "--reference", "113.9511,22.5413,gcj02"});
        // std::get is safe here only because these arguments are valid and produce a CommandLine,
        // not an answer.
        const AppSettings s = withCommandLine(settings, std::get<CommandLine>(read));
        QVERIFY(s.deviceFeed.isEmpty());
        QVERIFY(s.reference);
        QCOMPARE(s.reference->system, geodesy::Datum::Gcj02);
        // QCOMPARE on doubles compares fuzzily, so parsed decimals match the literals.
        QCOMPARE(s.reference->position.x, 113.9511);
        QCOMPARE(s.reference->position.y, 22.5413);
        // Not given: the settings stay.
        const AppSettings kept =
            withCommandLine(settings, std::get<CommandLine>(readCommandLine({"Corlune"})));
        QCOMPARE(kept.deviceFeed, settings.deviceFeed);
        // The defaults carry no reference and none was given, so none appears.
        QVERIFY(!kept.reference);
    }

    // Help and version need no display: they are answered before the window's application exists.
    void helpWithoutADisplay() {
        const Run run = runProgram({"--help"}, false);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        // Each expected piece is checked on its own; the first joins "Usage: " with the executable
        // path, since that path is the program's first argument when started this way.
        for (const char* expected :
             {"Usage: " CORLUNE_EXE " [options] [FILE]", "--feed <ADDRESS>",
              "--reference <LON,LAT[,SYSTEM]>", "--version", "gpsd://localhost", "corlune(1)",
              "2 for a wrong command line"})
            QVERIFY2(run.out.contains(QLatin1String(expected)), expected);
    }

    void versionWithoutADisplay() {
        const Run run = runProgram({"--version"}, false);
        QCOMPARE(run.exitCode, 0);
        // The whole output is compared, trailing newline included, so nothing else may be printed.
        QCOMPARE(run.out, QString("Corlune 1.2.0.0\n"));
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    }

    // Qt's own options are Qt's: the program takes them out before reading its own.
    void qtOptionsPassToQt() {
        // Qt consumes "-platform offscreen"; if the program read it instead, it would stop on an
        // unknown option with exit code 2.
        const Run run = runProgram({"-platform", "offscreen", "--version"}, false);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QString("Corlune 1.2.0.0\n"));
    }

    // Each row gives the exact text that standard error must end with, including the hint to run
    // --help.
    void wrongCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said");
        QTest::newRow("reference system")
            << QStringList{"--reference", "116.4,39.9,mars"}
            << "Corlune: --reference '116.4,39.9,mars': the system must be wgs84, gcj02 or bd09, "
               "not 'mars'\nRun 'Corlune --help' for the options.\n";
        QTest::newRow("reference range")
            << QStringList{"--reference=181,39.9"}
            << "Corlune: --reference '181,39.9': Longitude 181 is outside -180 to 180 degrees\n"
               "Run 'Corlune --help' for the options.\n";
        QTest::newRow("unknown option") << QStringList{"--feeds=tcp://h:1"}
                                        << "Corlune: Unknown option 'feeds'.\n"
                                           "Run 'Corlune --help' for the options.\n";
    }
    // Said on standard error, with the usage exit code, and no window opened.
    void wrongCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        // The display is left in place, so a bad command line must still end the program before
        // any window opens.
        const Run run = runProgram(arguments, true);
        QCOMPARE(run.exitCode, kExitUsage);
        // Qt may warn before it (of the environment, say); the answer ends what is said.
        QVERIFY2(run.err.endsWith(said), qPrintable(run.err));
        // Errors go only to standard error; standard output stays empty.
        QVERIFY(run.out.isEmpty());
    }
};

CORLUNE_TEST_MAIN(CommandLineTest)
#include "tst_command_line.moc"
