// GPX and KML through expat: coordinate numbers change, every other byte is copied; a GPX
// bounds element is filled from a first pass. The transform is a plain shift, so expected texts
// can be read off the fixtures.
#include "ShiftTransform.h"
#include "XmlTrack.h"

#include <QFile>
#include <QTest>

#include <fstream>

using namespace corlune::formats;

namespace {

// The result of both passes. When the first pass is fatal, text stays empty and outcome is that
// pass's outcome.
struct Converted {
    QByteArray text;
    XmlOutcome outcome;
};

// Both passes, as the program runs them, feeding `step` bytes at a time.
Converted convert(XmlKind kind, const QByteArray& input, bool skipBad = false,
                  std::size_t step = 1 << 20) {
    // One pass over the whole input. A null out discards every piece the converter writes, so a
    // pass given nullptr only gathers the outcome and its extent.
    auto pass = [&](std::optional<Extent> bounds, QByteArray* out) {
        XmlTrackConverter c(kind, shift, NumberStyle{1}, skipBad, bounds,
                            [out](std::string_view piece) {
                                if (out)
                                    out->append(piece.data(), qsizetype(piece.size()));
                            });
        const std::string_view all(input.constData(), std::size_t(input.size()));
        for (std::size_t at = 0;; at += step) {
            // last is true for the slice that reaches the end. With 10 bytes and step 7 the slices
            // are [0,7) and [7,10), and the second is marked last.
            const bool last = at + step >= all.size();
            // min keeps substr's start inside the view, so an empty input still gets one empty
            // feed marked last. A false from feed ends the pass early.
            if (!c.feed(all.substr(std::min(at, all.size()), step), last) || last)
                break;
        }
        return c.outcome();
    };
    Converted result;
    // The first pass writes nothing. Its extent is what the second pass puts into a GPX bounds
    // element, which is why the whole input is read twice.
    const XmlOutcome first = pass(std::nullopt, nullptr);
    // A fatal first pass skips the second, so tests of refused input see that pass's outcome and
    // no text.
    if (first.fatal) {
        result.outcome = first;
        return result;
    }
    result.outcome = pass(first.extent, &result.text);
    return result;
}

// A KML file with `count` tuples in one list, made and checked a block at a time so that the
// test itself holds little: tuple i is "x,30" with x = 100 + i % 500, written back shifted.
struct LongList {
    std::size_t count;
    static constexpr std::string_view head = "<kml><Placemark><LineString><coordinates>\n";
    static constexpr std::string_view tail = "</coordinates></LineString></Placemark></kml>\n";
    // Tuple 0 is "100,30" and becomes "101.0,32.0". Tuple 500 repeats tuple 0, so every x has
    // three digits and each source tuple is seven bytes.
    static std::string tuple(std::size_t i, bool converted) {
        const std::size_t x = 100 + i % 500;
        return converted ? std::to_string(x + 1) + ".0,32.0\n" : std::to_string(x) + ",30\n";
    }
    // The text from tuple `from` on, up to about `bytes`; `from` moves past what was given.
    std::string next(std::size_t& from, std::size_t bytes, bool converted) const {
        // Only the call starting at tuple 0 carries the head. The loop may overshoot bytes by one
        // tuple, and it returns empty once from reaches count, which callers take as the signal to
        // add the tail.
        std::string text = from == 0 ? std::string(head) : std::string();
        while (text.size() < bytes && from < count)
            text += tuple(from++, converted);
        return text;
    }
};

// The process's peak resident memory in KiB, and a fresh start for it.
std::optional<long> peakKiB() {
    // VmHWM is the high-water mark of resident memory, given as a number of kB after the colon.
    // stol skips the blanks before the number and stops at the unit; without the file or the line
    // the result is nullopt.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return std::nullopt;
}
bool resetPeak() {
    // Writing 5 to clear_refs resets the process's peak resident size, so VmHWM counts from here.
    // If the file cannot be opened or the write is refused, the stream is left failed and the
    // function returns false.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

} // namespace

// Each data-driven slot runs once per row of its _data table. Rows go through convert as the
// program would run them.
class XmlTracks : public QObject {
    Q_OBJECT
private slots:
    // Each row's output is its input with only coordinate numbers rewritten. As the expected texts
    // show, longitude gains 1 and latitude 2, each written with one decimal.
    void gpxKeepsEverythingElse_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        // The bounds come from the points, not the old zeros: (lat 20, lon 10) and (lat 40, lon
        // 30) shift to (22, 11) and (42, 31), giving minlat 22, minlon 11, maxlat 42 and maxlon
        // 31. Quote style, spacing around = and attribute order stay as written, and ele is not
        // touched.
        QTest::newRow("1.1: metadata bounds, extensions, namespaces, comment, entity")
            << QByteArray("<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" "
                          "xmlns=\"http://www.topografix.com/GPX/1/1\" xmlns:x=\"urn:x\">"
                          "<metadata><bounds minlat=\"0\" minlon=\"0\" maxlat=\"0\" maxlon=\"0\"/>"
                          "</metadata><!-- c --><wpt lat=\"20\" lon=\"10\"><name>A &amp; B</name>"
                          "</wpt><trk><trkseg><trkpt lon='30' lat = \"40\"><ele>5.25</ele>"
                          "<time>2024-01-01T00:00:00Z</time><extensions><x:hr>120</x:hr>"
                          "</extensions></trkpt></trkseg></trk></gpx>\n")
            << QByteArray("<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" "
                          "xmlns=\"http://www.topografix.com/GPX/1/1\" xmlns:x=\"urn:x\">"
                          "<metadata><bounds minlat=\"22.0\" minlon=\"11.0\" maxlat=\"42.0\" "
                          "maxlon=\"31.0\"/></metadata><!-- c --><wpt lat=\"22.0\" lon=\"11.0\">"
                          "<name>A &amp; B</name></wpt><trk><trkseg><trkpt lon='31.0' lat = "
                          "\"42.0\"><ele>5.25</ele><time>2024-01-01T00:00:00Z</time><extensions>"
                          "<x:hr>120</x:hr></extensions></trkpt></trkseg></trk></gpx>\n");
        // GPX 1.0 puts bounds directly in gpx. The route points (1, 2) and (3, 4) shift to lat 3
        // and 5 and lon 3 and 5, so both corners read 3.0 and 5.0. The lat inside CDATA is text
        // and is left as is.
        QTest::newRow("1.0: bounds in gpx, route points, empty elements, CDATA")
            << QByteArray("<gpx version=\"1.0\"><bounds minlat=\"1\" minlon=\"1\" maxlat=\"1\" "
                          "maxlon=\"1\"/><rte><rtept lat=\"1\" lon=\"2\"/><rtept lat=\"3\" "
                          "lon=\"4\"><desc><![CDATA[<lat=\"9\">]]></desc></rtept></rte></gpx>")
            << QByteArray("<gpx version=\"1.0\"><bounds minlat=\"3.0\" minlon=\"3.0\" "
                          "maxlat=\"5.0\" maxlon=\"5.0\"/><rte><rtept lat=\"3.0\" lon=\"3.0\"/>"
                          "<rtept lat=\"5.0\" lon=\"5.0\"><desc><![CDATA[<lat=\"9\">]]></desc>"
                          "</rtept></rte></gpx>");
        // Elements are recognised with a prefix bound to the GPX namespace, not only unprefixed.
        QTest::newRow("prefixed elements")
            << QByteArray("<g:gpx xmlns:g=\"http://www.topografix.com/GPX/1/1\"><g:wpt lat=\"0\" "
                          "lon=\"0\"/></g:gpx>")
            << QByteArray("<g:gpx xmlns:g=\"http://www.topografix.com/GPX/1/1\"><g:wpt "
                          "lat=\"2.0\" lon=\"1.0\"/></g:gpx>");
    }
    // Every step size must give the same text as the whole input.
    void gpxKeepsEverythingElse() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        // Fed whole and byte by byte: a token split between reads must come out the same.
        for (std::size_t step : {std::size_t(1) << 20, std::size_t(1), std::size_t(7)}) {
            const auto result = convert(XmlKind::Gpx, input, false, step);
            // The message names the first refusal's reason. The ternary keeps the index off an
            // empty list.
            QVERIFY2(result.outcome.bad.empty(),
                     result.outcome.bad.empty() ? "" : result.outcome.bad[0].reason.c_str());
            QCOMPARE(result.text, output);
        }
    }

    void kmlKeepsEverythingElse_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        // Only the first two numbers of a tuple change: the altitudes 300.5 and 0 stay, as do the
        // spaces, tab and CRLF between tuples.
        QTest::newRow("tuples with altitude, any whitespace, two geometries")
            << QByteArray("<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Placemark><name>n</name>"
                          "<LineString><coordinates>\n  10,20,300.5 \t11,21\r\n12,22,0\n"
                          "</coordinates></LineString></Placemark><Placemark><Point>"
                          "<coordinates>1,2</coordinates></Point></Placemark></kml>")
            << QByteArray("<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Placemark><name>n</name>"
                          "<LineString><coordinates>\n  11.0,22.0,300.5 \t12.0,23.0\r\n"
                          "13.0,24.0,0\n</coordinates></LineString></Placemark><Placemark><Point>"
                          "<coordinates>2.0,4.0</coordinates></Point></Placemark></kml>");
        // In KML a trkpt's lat and lon are left alone; only the coordinates text is converted.
        QTest::newRow("prefixed, with other elements named like GPX ones")
            << QByteArray("<k:kml xmlns:k=\"http://www.opengis.net/kml/2.2\"><k:trkpt lat=\"1\" "
                          "lon=\"1\"/><k:coordinates>5,6</k:coordinates></k:kml>")
            << QByteArray("<k:kml xmlns:k=\"http://www.opengis.net/kml/2.2\"><k:trkpt lat=\"1\" "
                          "lon=\"1\"/><k:coordinates>6.0,8.0</k:coordinates></k:kml>");
        // Google Earth's recorded track: "lon lat alt", blank-separated, beside its times.
        QTest::newRow("gx:Track with its gx:coord, an empty one between")
            << QByteArray("<kml xmlns:gx=\"http://www.google.com/kml/ext/2.2\"><Placemark>"
                          "<gx:Track><when>2026-12-17T10:00:00Z</when><gx:coord>10 20 30.5"
                          "</gx:coord>\n<gx:coord>\t11  21 </gx:coord><gx:angles>1 2 3"
                          "</gx:angles></gx:Track></Placemark></kml>")
            << QByteArray("<kml xmlns:gx=\"http://www.google.com/kml/ext/2.2\"><Placemark>"
                          "<gx:Track><when>2026-12-17T10:00:00Z</when><gx:coord>11.0 22.0 30.5"
                          "</gx:coord>\n<gx:coord>\t12.0  23.0 </gx:coord><gx:angles>1 2 3"
                          "</gx:angles></gx:Track></Placemark></kml>");
        // Inside LookAt, Camera and Location, longitude and latitude are each converted as their
        // own element, with blanks around the number kept. range and altitude are not positions
        // and stay as written.
        QTest::newRow("LookAt, Camera and a model's Location")
            << QByteArray("<kml><Document><LookAt><longitude> 10 </longitude><range>5</range>"
                          "<latitude>20</latitude></LookAt><Placemark><Camera><latitude>1"
                          "</latitude><longitude>2</longitude><altitude>9</altitude></Camera>"
                          "<Model><Location><longitude>3</longitude><latitude>4</latitude>"
                          "</Location></Model></Placemark></Document></kml>")
            << QByteArray("<kml><Document><LookAt><longitude> 11.0 </longitude><range>5</range>"
                          "<latitude>22.0</latitude></LookAt><Placemark><Camera><latitude>3.0"
                          "</latitude><longitude>3.0</longitude><altitude>9</altitude></Camera>"
                          "<Model><Location><longitude>4.0</longitude><latitude>6.0</latitude>"
                          "</Location></Model></Placemark></Document></kml>");
    }
    void kmlKeepsEverythingElse() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        // Steps of 1 and 5 split tuples, numbers and tags across feeds.
        for (std::size_t step : {std::size_t(1) << 20, std::size_t(1), std::size_t(5)}) {
            const auto result = convert(XmlKind::Kml, input, false, step);
            QVERIFY2(result.outcome.bad.empty(),
                     result.outcome.bad.empty() ? "" : result.outcome.bad[0].reason.c_str());
            QCOMPARE(result.text, output);
        }
    }

    // Each reason once, with its line.
    void badInputNamed_data() {
        // Each row gives the 1-based line the refusal is reported on and its exact reason, which
        // quotes the offending text.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("line");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("not well-formed") << int(XmlKind::Gpx) << QByteArray("<gpx>\n<name></gpx>")
                                         << 2 << QByteArray("not well-formed XML: mismatched tag");
        QTest::newRow("point without lat")
            << int(XmlKind::Gpx) << QByteArray("<gpx>\n\n<wpt lon=\"1\"/></gpx>") << 3
            << QByteArray("a point without lat: \"<wpt lon=\"1\"/>\"");
        QTest::newRow("longitude not a number")
            << int(XmlKind::Gpx) << QByteArray("<gpx><trkpt lat=\"1\" lon=\"1,5\"/></gpx>") << 1
            << QByteArray("longitude is not a number: \"1,5\"");
        QTest::newRow("GPX point refused")
            << int(XmlKind::Gpx) << QByteArray("<gpx><trkpt lat=\"1\" lon=\"999\"/></gpx>") << 1
            << QByteArray("outside the range: \"<trkpt lat=\"1\" lon=\"999\"/>\"");
        QTest::newRow("tuple without latitude")
            << int(XmlKind::Kml) << QByteArray("<kml><coordinates>1,2\n3</coordinates></kml>") << 2
            << QByteArray("a tuple needs longitude,latitude: \"3\"");
        QTest::newRow("latitude not a number")
            << int(XmlKind::Kml) << QByteArray("<kml><coordinates>1,x,3</coordinates></kml>") << 1
            << QByteArray("latitude is not a number: \"x\"");
        QTest::newRow("tuple refused on the third line")
            << int(XmlKind::Kml)
            << QByteArray("<kml>\n<coordinates>\n1,2 999,2</coordinates></kml>") << 3
            << QByteArray("outside the range: \"999,2\"");
        // A gx:coord takes blank-separated numbers, so a single number lacks the latitude.
        QTest::newRow("gx:coord without latitude")
            << int(XmlKind::Kml) << QByteArray("<kml>\n<gx:coord>1</gx:coord></kml>") << 2
            << QByteArray("a gx:coord needs longitude latitude: \"1\"");
        QTest::newRow("gx:coord refused")
            << int(XmlKind::Kml) << QByteArray("<kml><gx:coord>999 1 0</gx:coord></kml>") << 1
            << QByteArray("outside the range: \"999 1 0\"");
        QTest::newRow("LookAt latitude not a number")
            << int(XmlKind::Kml)
            << QByteArray("<kml><LookAt><longitude>1</longitude><latitude>1,5</latitude>"
                          "</LookAt></kml>")
            << 1 << QByteArray("<LookAt> latitude is not a number: \"1,5\"");
    }
    void badInputNamed() {
        QFETCH(int, kind);
        QFETCH(QByteArray, input);
        QFETCH(int, line);
        QFETCH(QByteArray, reason);
        // Without skipping, the bad item makes the first pass fatal, so exactly one is reported
        // and the second pass never runs.
        const auto result = convert(XmlKind(kind), input);
        QVERIFY(result.outcome.fatal);
        QCOMPARE(result.outcome.bad.size(), std::size_t(1));
        QCOMPARE(int(result.outcome.bad[0].line), line);
        QCOMPARE(QByteArray::fromStdString(result.outcome.bad[0].reason), reason);
    }

    // What holds positions and is not converted is counted by element, with its first line,
    // and copied as it came; a view missing one of its numbers is one of them.
    void unconvertedNamed() {
        const QByteArray input(
            "<kml>\n<GroundOverlay><LatLonBox><north>1</north><south>0</south></LatLonBox>"
            "</GroundOverlay>\n<Region><LatLonAltBox><north>1</north></LatLonAltBox></Region>"
            "<GroundOverlay><LatLonBox/></GroundOverlay>\n<LookAt><longitude>5</longitude>"
            "</LookAt><coordinates>1,2</coordinates></kml>");
        const auto result = convert(XmlKind::Kml, input);
        QVERIFY(result.outcome.bad.empty());
        QByteArray expected = input;
        // The only change in the whole text is the one coordinates tuple.
        expected.replace("1,2</coordinates>", "2.0,4.0</coordinates>");
        QCOMPARE(result.text, expected);
        QStringList said;
        for (const XmlUnconverted& u : result.outcome.unconverted)
            said << QString::fromStdString(describe(u));
        QCOMPARE(said, QStringList({"2 <LatLonBox> left unconverted (the first on line 2)",
                                    "1 <LatLonAltBox> left unconverted (the first on line 3)",
                                    "1 <LookAt> left unconverted (the first on line 4)"}));
        // A GPX file holding only points has nothing to report as unconverted.
        QVERIFY(convert(XmlKind::Gpx, "<gpx><trkpt lat=\"1\" lon=\"1\"/></gpx>")
                    .outcome.unconverted.empty());
    }

    // What must be held until it ends is refused past the limit, with the line where it begins;
    // at the limit it passes, and text between tags passes at any length.
    void longestHeld_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("line"); // 0: converted
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<int>("grown"); // converted: bytes more than the input ("1,2": "2.0,4.0")
        // n is the longest stretch the converter will hold; the expected reasons call it 4 MiB.
        const auto n = qsizetype(kXmlLongestToken);
        const QByteArray kml = "<kml>\n";
        const QByteArray point = "<coordinates>1,2</coordinates></kml>";
        // Sized to exactly size bytes: "<!--" and "-->" take 7, so comment(n) is n bytes.
        auto comment = [](qsizetype size) { return "<!--" + QByteArray(size - 7, 'c') + "-->"; };
        // "<name x=\"" is 9 bytes and "\">" is 2, so tag(size) is size bytes without the closing
        // tag.
        auto tag = [](qsizetype size) {
            return "<name x=\"" + QByteArray(size - 11, 'a') + "\">"; // with </name>
        };
        QTest::newRow("comment at the limit")
            << int(XmlKind::Kml) << kml + comment(n) + point << 0 << QByteArray() << 4;
        QTest::newRow("comment a byte over") << int(XmlKind::Kml) << kml + comment(n + 1) + point
                                             << 2 << QByteArray("a comment longer than 4 MiB") << 0;
        QTest::newRow("attribute at the limit")
            << int(XmlKind::Kml) << kml + tag(n) + "</name>" + point << 0 << QByteArray() << 4;
        QTest::newRow("attribute a byte over")
            << int(XmlKind::Kml) << kml + tag(n + 1) + "</name>" + point << 2
            << QByteArray("a tag with its attributes longer than 4 MiB") << 0;
        QTest::newRow("GPX point with a long attribute")
            << int(XmlKind::Gpx)
            << "<gpx>\n\n<wpt lat=\"1\" lon=\"2\" x=\"" + QByteArray(n, 'a') + "\"/></gpx>" << 3
            << QByteArray("a tag with its attributes longer than 4 MiB") << 0;
        QTest::newRow("processing instruction over")
            << int(XmlKind::Gpx) << "<?x " + QByteArray(n, 'p') + "?>\n<gpx/>" << 1
            << QByteArray("a processing instruction longer than 4 MiB") << 0;
        // "3,4," and n − 4 zeros make a tuple of exactly n bytes, with the zeros kept as its
        // altitude. Each of the three tuples gains 4 bytes, as "1,2" becomes "2.0,4.0", hence 12.
        QTest::newRow("tuple at the limit")
            << int(XmlKind::Kml)
            << kml + "<coordinates>\n1,2 3,4," + QByteArray(n - 4, '0') + " 5,6</coordinates></kml>"
            << 0 << QByteArray() << 12;
        QTest::newRow("tuple a byte over")
            << int(XmlKind::Kml)
            << kml + "<coordinates>\n1,2\n3,4," + QByteArray(n - 3, '0') +
                   " 5,6</coordinates></kml>"
            << 4 << QByteArray("a coordinates tuple longer than 4 MiB") << 0;
        // 3n bytes of name text are copied through without being held whole.
        QTest::newRow("text three times the limit")
            << int(XmlKind::Kml) << kml + "<name>" + QByteArray(3 * n, 't') + "</name>" + point << 0
            << QByteArray() << 4;
    }
    void longestHeld() {
        QFETCH(int, kind);
        QFETCH(QByteArray, input);
        QFETCH(int, line);
        QFETCH(QByteArray, reason);
        QFETCH(int, grown);
        // Given in blocks of the program's size and in one piece larger than the limit.
        for (std::size_t step : {std::size_t(1) << 20, std::size_t(9) << 20}) {
            const auto result = convert(XmlKind(kind), input, false, step);
            // Converted rows are checked by size only, as the input plus grown bytes.
            if (line == 0) {
                QVERIFY2(result.outcome.bad.empty(),
                         result.outcome.bad.empty() ? "" : result.outcome.bad[0].reason.c_str());
                QCOMPARE(result.text.size(), input.size() + grown);
                continue;
            }
            QVERIFY(result.outcome.fatal);
            QCOMPARE(result.outcome.bad.size(), std::size_t(1));
            QCOMPARE(int(result.outcome.bad[0].line), line);
            QCOMPARE(QByteArray::fromStdString(result.outcome.bad[0].reason), reason);
        }
    }

    // A coordinates list is converted as it arrives: 50 MB of it takes a few MB of memory, and
    // comes out as it would whole (the tuples go to the transform in batches).
    void longListInBoundedMemory() {
        // Each source tuple is seven bytes, so 7 million of them make about 49 MB; converted, each
        // is eleven bytes.
        const LongList list{7'000'000};
        // The test is skipped where the peak cannot be reset or read, since growth could not be
        // measured from here.
        if (!resetPeak() || !peakKiB())
            QSKIP("this kernel does not let a process reset its peak memory");
        const long before = *peakKiB();
        // The sink compares the output with the expected converted text, which is generated 64 KiB
        // at a time so neither is kept whole. want holds what has been generated and not yet
        // dropped; wantAt is how much of it the output has already matched.
        std::size_t wantFrom = 0;
        std::string want;
        std::size_t wantAt = 0; // what is before it has been written
        bool tailWanted = false;
        bool same = true;
        XmlTrackConverter c(
            XmlKind::Kml, shift, NumberStyle{1}, false, std::nullopt, [&](std::string_view piece) {
                // Once more than 64 KiB has been matched, that prefix is erased, so want stays
                // near one piece plus a chunk.
                if (wantAt > (1 << 16)) {
                    want.erase(0, wantAt);
                    wantAt = 0;
                }
                // Enough expected text is generated to cover the piece. When next returns empty,
                // the tail is appended once and generation stops.
                while (want.size() - wantAt < piece.size() && !tailWanted) {
                    const std::string more = list.next(wantFrom, 1 << 16, true);
                    tailWanted = more.empty();
                    want += tailWanted ? std::string(LongList::tail) : more;
                }
                // same turns false on the first mismatch and stays false. Output running past the
                // expected text also fails starts_with.
                same = same && std::string_view(want).substr(wantAt).starts_with(piece);
                // The clamp keeps wantAt from moving past the end of want when the output is too
                // long.
                wantAt = std::min(want.size(), wantAt + piece.size());
            });
        std::size_t from = 0;
        std::size_t read = 0;
        for (bool more = true; more;) {
            // Source blocks are about 1 MiB; the first carries the head. An empty block means the
            // tuples are done, so the tail goes in as the final feed with last set.
            std::string block = list.next(from, 1 << 20, false);
            more = !block.empty();
            if (!more)
                block = LongList::tail;
            read += block.size();
            QVERIFY(c.feed(block, !more));
        }
        // Growth is measured from the peak taken after the reset, so it counts only what
        // conversion and the checks held.
        const long grown = *peakKiB() - before;
        QVERIFY2(c.outcome().bad.empty(),
                 c.outcome().bad.empty() ? "" : c.outcome().bad[0].reason.c_str());
        // Each tuple counts as one record.
        QCOMPARE(c.outcome().records, std::uint64_t(list.count));
        QVERIFY(read > 40'000'000);
        QVERIFY(same);
        // The whole expected text, tail included, was matched, so the output was neither short nor
        // long.
        QVERIFY(wantAt == want.size() && tailWanted);
        // AddressSanitizer keeps freed memory in quarantine: there the peak says nothing.
#if !defined(__SANITIZE_ADDRESS__)
        QVERIFY2(grown < 32 * 1024, qPrintable(QString("peak grew by %1 KiB").arg(grown)));
#else
        Q_UNUSED(grown);
#endif
    }

    // With --skip-bad a bad GPX point leaves with everything inside it; a bad KML tuple leaves
    // its list. The bounds cover only what stayed.
    void skipBadLeavesOut_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("bad");
        // Of four points, the first (lon 999) leaves with its ele and extensions, nested lat
        // included, and the third (lat x) leaves whole. The kept ones, (1, 1) and (3, 3), shift to
        // lat 3 and 5 and lon 2 and 4, and the bounds cover only these.
        QTest::newRow("GPX point with children and an empty one")
            << int(XmlKind::Gpx)
            << QByteArray("<gpx><bounds minlat=\"0\" minlon=\"0\" maxlat=\"0\" maxlon=\"0\"/>"
                          "<trkpt lat=\"1\" lon=\"999\"><ele>3</ele><extensions><a lat=\"1\"/>"
                          "</extensions></trkpt><trkpt lat=\"1\" lon=\"1\"/><trkpt lat=\"x\" "
                          "lon=\"1\"/><trkpt lat=\"3\" lon=\"3\"><ele>4</ele></trkpt></gpx>")
            << QByteArray("<gpx><bounds minlat=\"3.0\" minlon=\"2.0\" maxlat=\"5.0\" "
                          "maxlon=\"4.0\"/><trkpt lat=\"3.0\" lon=\"2.0\"/><trkpt lat=\"5.0\" "
                          "lon=\"4.0\"><ele>4</ele></trkpt></gpx>")
            << 2;
        // Only the bad tuples' text goes, 999,1 and x. The blanks and newline around them stay,
        // hence the leading blank and the two blanks before 3.0.
        QTest::newRow("KML tuples")
            << int(XmlKind::Kml)
            << QByteArray("<kml><coordinates>999,1 1,1\n x 2,2</coordinates></kml>")
            << QByteArray("<kml><coordinates> 2.0,3.0\n  3.0,4.0</coordinates></kml>") << 2;
        // Markup inside a list ends the tuple before it and stays whole: leaving out a bad
        // tuple never takes half of a tag with it.
        QTest::newRow("KML markup inside a list")
            << int(XmlKind::Kml)
            << QByteArray(
                   "<kml><coordinates>1,2<!-- a\nb --> 3,4,<b> x </b>5,6</coordinates></kml>")
            << QByteArray("<kml><coordinates>2.0,4.0<!-- a\nb --> 4.0,6.0,<b>  </b>6.0,8.0"
                          "</coordinates></kml>")
            << 1;
        // The out-of-range gx:coord and the empty one both count as bad and leave with their tags.
        // The newlines between them stay.
        QTest::newRow("gx:coord refused, with its tags")
            << int(XmlKind::Kml)
            << QByteArray("<kml><gx:Track><gx:coord>1 2 3</gx:coord>\n<gx:coord>999 2 3"
                          "</gx:coord>\n<gx:coord/></gx:Track></kml>")
            << QByteArray("<kml><gx:Track><gx:coord>2.0 4.0 3</gx:coord>\n\n</gx:Track></kml>")
            << 2;
    }
    void skipBadLeavesOut() {
        QFETCH(int, kind);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        QFETCH(int, bad);
        // With skipping on, a bad item does not end the run, so both passes complete and the text
        // is compared.
        const auto result = convert(XmlKind(kind), input, true);
        QVERIFY(!result.outcome.fatal);
        QCOMPARE(int(result.outcome.bad.size()), bad);
        QCOMPARE(result.text, output);
    }
};

// QTEST_APPLESS_MAIN makes no application object; these slots need none.
QTEST_APPLESS_MAIN(XmlTracks)
#include "tst_xml_track.moc"
