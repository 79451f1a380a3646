#pragma once
// The epochs that the tests and benches play as a receiver would send them: one epoch's RMC and
// GGA at a position and a time, with or without a fix, and the dilutions and sky that some of
// them add. One writer, so that every player's sentences are the same sentences.
#include "NmeaSentence.h"

#include <QByteArray>

#include <cstdio>
#include <string>

namespace nmeatest {

// Where the played receivers start: Shenzhen.
constexpr double kStartLatitude = 22.5413;
constexpr double kStartLongitude = 113.9511;

// Metres of a degree there, near enough for a test's steps.
constexpr double kMetresPerDegreeNorth = 111320.0;
constexpr double kMetresPerDegreeEast = 102900.0;

/// `sentence` (without `$` and checksum) as a line on the wire.
inline std::string line(const std::string& sentence) {
    return corlune::formats::nmeaWithChecksum(sentence) + "\r\n";
}

/// hhmmss.ss of `second` in the minute `hhmm` (such as "1200").
inline std::string timeInMinute(const char* hhmm, int second) {
    char time[16];
    std::snprintf(time, sizeof time, "%s%02d.00", hhmm, second % 60);
    return time;
}

/// hhmmss.s0 of `tenths` of a second after midnight, within the day.
inline std::string timeOfTenths(int tenths) {
    tenths %= 864000;
    char time[16];
    std::snprintf(time, sizeof time, "%02d%02d%02d.%d0", tenths / 36000, tenths / 600 % 60,
                  tenths / 10 % 60, tenths % 10);
    return time;
}

/// One epoch's RMC and GGA at `time`: nine satellites, HDOP 0.8, 30 m high.
inline QByteArray rmcAndGga(const std::string& time, double latitude, double longitude,
                            bool fix = true) {
    using namespace corlune::formats;
    const auto la = formatNmeaCoordinate(latitude, NmeaAxis::Latitude, 5);
    const auto lo = formatNmeaCoordinate(longitude, NmeaAxis::Longitude, 5);
    const auto where = la.value + ",N," + lo.value + ",E";
    return QByteArray::fromStdString(
        line("GNRMC," + time + (fix ? ",A," : ",V,") + where + ",0.1,,161226,,," +
             (fix ? "A" : "N")) +
        line("GNGGA," + time + "," + where + (fix ? ",1," : ",0,") + "09,0.8,30.0,M,-3.1,M,,"));
}

/// The GPS satellites used (02, 05, 13, 15) with PDOP 1.4, HDOP 0.8, VDOP 1.1.
inline QByteArray gpsDilutions() {
    return QByteArray::fromStdString(line("GNGSA,A,3,02,05,13,15,,,,,,,,,1.4,0.8,1.1,1"));
}

/// The BeiDou satellites used (06, 09, 16, 24, 25), the same dilutions.
inline QByteArray beidouDilutions() {
    return QByteArray::fromStdString(line("GNGSA,A,3,06,09,16,24,25,,,,,,,,1.4,0.8,1.1,4"));
}

/// The four GPS satellites in view, with elevation, azimuth and C/N0.
inline QByteArray gpsSky() {
    return QByteArray::fromStdString(
        line("GPGSV,1,1,04,02,40,120,41,05,60,200,44,13,25,045,38,15,33,300,40,1"));
}

} // namespace nmeatest
