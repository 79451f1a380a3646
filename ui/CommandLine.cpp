/*
 * Turns the program's argument list into either a CommandLine (what to lay over the saved settings
 * and which track files to open) or a CommandLineAnswer (text and exit code to print instead of
 * opening the window). readCommandLine declares the options with QCommandLineParser and answers
 * --help and --version before reading anything else. It then checks each --reference through
 * readReferencePoint. withCommandLine lays the result over the loaded settings, so it needs
 * readCommandLine's result first.
 */
#include "CommandLine.h"

#include "DecimalNumber.h"
#include "version.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace corlune {

namespace {

// After Qt's list of options: what the options' values may be, where the settings live, and
// what the exit codes mean.
QString helpFooter(const QString& program) {
    // Every %1 in the examples takes the same program name, so the examples match the name the
    // program was started under.
    return QStringLiteral(
               "\n"
               "Without options the window opens with the settings of\n"
               "$XDG_CONFIG_HOME/Corlune/Corlune.conf (see corlune(1)); it works offline too.\n"
               "\n"
               "Device addresses (--feed):\n"
               "  serial:/dev/ttyUSB0?baud=9600   a receiver on a serial port, 8N1\n"
               "  tcp://192.168.1.20:10110        raw NMEA 0183 over TCP\n"
               "  gpsd://localhost[:2947]         gpsd's reports\n"
               "  nmea-file:drive.nmea?speed=4    a log replayed at its own pace times speed\n"
               "  jt808://0.0.0.0:5015            JT/T 808 vehicle terminals, listened for on\n"
               "                                  that address and TCP port\n"
               "\n"
               "Systems of --reference: wgs84 (GPS and BeiDou, the default), gcj02, bd09\n"
               "(Baidu Maps); degrees, longitude first.\n"
               "\n"
               "Exit status: 0 when the window was closed (or after --help, --version),\n"
               "1 when it could not start, 2 for a wrong command line.\n"
               "\n"
               "Examples:\n"
               "  %1 --feed gpsd://localhost --reference 113.9511,22.5413\n"
               "  %1 --feed 'serial:/dev/ttyUSB0?baud=115200'\n"
               "  %1 drive.gpx\n")
        .arg(program);
}

// A single arg(program, reason) fills both %1 places with the program and %2 with the reason,
// giving for instance "corlune: Unknown option 'x'." followed by the --help hint, with exit code
// 2.
CommandLineAnswer usageError(const QString& program, const QString& reason) {
    return {QStringLiteral("%1: %2\nRun '%1 --help' for the options.\n").arg(program, reason),
            kExitUsage};
}

} // namespace

std::expected<ReferencePoint, QString> readReferencePoint(const QString& text) {
    const auto fail = [&text](const QString& why) {
        return std::unexpected(QStringLiteral("--reference '%1': %2").arg(text, why));
    };
    // Parts are counted before any is read, so "1,2,3,4" or an empty text fails with the
    // expected-form message rather than a number error.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2 && parts.size() != 3)
        return fail(QStringLiteral("expected LON,LAT or LON,LAT,SYSTEM in degrees, such as "
                                   "116.404,39.915 or 116.404,39.915,bd09"));
    ReferencePoint point;
    // The array lets one loop fill x from the first part (longitude) and y from the second
    // (latitude).
    double* const axes[] = {&point.position.x, &point.position.y};
    for (int i = 0; i < 2; ++i) {
        const QString part = parts[i].trimmed();
        const auto value = readDecimalNumber(part.toStdString());
        if (!value)
            return fail(QStringLiteral("'%1' is not a number").arg(part));
        *axes[i] = static_cast<double>(*value);
    }
    if (parts.size() == 3) {
        // Lowercased so "BD09" or "Wgs84" match; the error message quotes the name as typed, only
        // trimmed.
        const QString name = parts[2].trimmed().toLower();
        const auto system = geodesy::datumFromName(name.toStdString());
        using geodesy::Datum;
        // datumFromName may know systems beyond these three; any other one it returns is refused
        // like an unknown name.
        if (!system ||
            (*system != Datum::Wgs84 && *system != Datum::Gcj02 && *system != Datum::Bd09))
            return fail(QStringLiteral("the system must be wgs84, gcj02 or bd09, not '%1'")
                            .arg(parts[2].trimmed()));
        // Without a third part, point.system keeps the value ReferencePoint gives it by default.
        point.system = *system;
    }
    // Converting to its own system is the engine's range check, with its words.
    if (const auto checked =
            geodesy::convert(point.system, point.system, geodesy::Model::Service, point.position);
        !checked)
        return fail(QString::fromStdString(checked.error().message));
    return point;
}

std::variant<CommandLine, CommandLineAnswer> readCommandLine(const QStringList& arguments) {
    // Messages use only the file name of the first argument, e.g. "/usr/bin/corlune" gives
    // "corlune"; an empty list gives "Corlune".
    const QString program = QFileInfo(arguments.value(0, QStringLiteral("Corlune"))).fileName();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Opens the window for testing GPS/BeiDou receivers and trackers against "
                       "Baidu Maps:\nconversion to Baidu coordinates, the device live on the map, "
                       "track files drawn."));
    // Help is an ordinary option here: parse() below does not act on it, so the answer is built
    // below with the footer and exit code 0.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption feed(
        QStringLiteral("feed"),
        QStringLiteral("Read the live device at ADDRESS (see below); wins over the setting "
                       "DeviceFeed. --feed= turns the device off."),
        QStringLiteral("ADDRESS"));
    const QCommandLineOption reference(
        QStringLiteral("reference"),
        QStringLiteral("Measure the fixes against this point; SYSTEM is wgs84 when left out."),
        QStringLiteral("LON,LAT[,SYSTEM]"));
    parser.addOptions({help, version, feed, reference});
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("A track file (GPX, KML, GeoJSON, CSV/TSV or NMEA log, WGS-84) to draw on "
                       "the map, as when it is dropped on the window."),
        QStringLiteral("[FILE]"));

    // parse() rather than process(): an unknown option or a missing value comes back as text for
    // usageError instead of ending the program.
    if (!parser.parse(arguments))
        return usageError(program, parser.errorText());
    // Help is checked first, then version, both before --reference is read, so a bad reference
    // given with --help still shows the help.
    if (parser.isSet(help))
        return CommandLineAnswer{parser.helpText() + helpFooter(program), 0};
    if (parser.isSet(version))
        return CommandLineAnswer{
            QStringLiteral("Corlune %1\n").arg(QString::fromLatin1(kFileVersion)), 0};

    CommandLine line;
    // When --feed is given several times, the last value wins; "--feed=" yields an empty string,
    // which is kept and, per the header, turns the device off.
    if (parser.isSet(feed))
        line.feed = parser.values(feed).constLast();
    // Every --reference is checked, not only the last: the first invalid one fails the whole
    // command line, and the last valid one is kept.
    for (const QString& given : parser.values(reference)) {
        auto point = readReferencePoint(given);
        if (!point)
            return usageError(program, point.error());
        line.reference = *point;
    }
    // Every positional argument becomes a file to open, in the order given.
    line.files = parser.positionalArguments();
    return line;
}

// The settings are taken by value and returned changed. Only what the command line set overrides
// them, but an empty --feed still replaces deviceFeed.
AppSettings withCommandLine(AppSettings settings, const CommandLine& line) {
    if (line.feed)
        settings.deviceFeed = *line.feed;
    if (line.reference)
        settings.reference = line.reference;
    return settings;
}

} // namespace corlune
