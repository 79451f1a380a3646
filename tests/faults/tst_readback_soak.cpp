// The live read-back over a long run, in the real window with its real tick handler, against a
// page that keeps changing its published position, and with the page's renderer killed midway:
// the fields only ever show a pair the page published, and follow the page again after "定位".
#include "FormDriver.h"
#include "ModalCloser.h"
#include "ProcessMemory.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <functional>
#include <set>

namespace {

using Pair = std::pair<QString, QString>;

// SOAK_SECONDS sets the length of the run: `make test` gives 60, `make check` 600.
int soakSeconds() {
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("SOAK_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 60;
}

// Ticks come faster than the window's second, so that ten minutes hold many thousands; each one
// still runs the window's own tick handler.
constexpr int tickMs = 20;

// How long the engine may take before the run counts as hung. The soak judges what the fields
// show, not how fast the engine answers: in the sanitized build on two busy cores, answers from
// the renderer that follows a killed one come later and later (measured: 0.4 s, then 2 s, then
// 7.5 s within half a minute, while the page itself and the window's ticks kept their pace).
constexpr qint64 hangMs = 300000;

// The answer of `script` in the page's own world; nothing when none came in time.
std::optional<QVariant> runInPage(QWebEnginePage* page, const QString& script) {
    return webtest::run(page, script, QWebEngineScript::MainWorld, static_cast<int>(hangMs));
}

// Lets the event loop run for `ms`, ticks and readings included, and then on until `done`
// holds, for at most hangMs more.
void runFor(qint64 ms, const std::function<bool()>& done) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < ms || (!done() && elapsed.elapsed() < ms + hangMs))
        QTest::qWait(static_cast<int>(std::clamp<qint64>(ms - elapsed.elapsed() + 1, 1, 100)));
}

void runFor(qint64 ms) {
    runFor(ms, [] { return true; });
}

QString shown(const Pair& pair) {
    return QStringLiteral("(\"%1\", \"%2\")").arg(pair.first, pair.second);
}

} // namespace

class ReadBackSoak : public QObject {
    Q_OBJECT
private slots:
    void fieldsOnlyShowPublishedPairs() {
        const int seconds = soakSeconds();
        FormDriver driver;
        QVERIFY(driver.exposed());
        TForm1& form = driver.form();
        QTimer* timer = driver.timer();
        WebBrowserHost* host = driver.host();
        QLineEdit* longitude = driver.field("Edit6");
        QLineEdit* latitude = driver.field("Edit7");
        QVERIFY(timer && host && longitude && latitude);
        timer->setInterval(tickMs);

        // What the fields may show: the typed pair until the page publishes, then its pairs.
        std::set<Pair> allowed{{longitude->text(), latitude->text()}};
        const auto current = [&] { return Pair{longitude->text(), latitude->text()}; };

        QVERIFY2(driver.locate(), "\"定位\" opened no page");
        QVERIFY(driver.lastLoadOk());
        const std::optional<QVariant> list =
            runInPage(host->view()->page(), QStringLiteral("JSON.stringify(window.soakPairs)"));
        QVERIFY2(list, "the soak page did not answer");
        const QJsonArray pairs = QJsonDocument::fromJson(list->toString().toUtf8()).array();
        QVERIFY2(pairs.size() >= 10, "the soak page offers too few pairs");
        for (const auto& pair : pairs)
            allowed.insert({pair.toArray().at(0).toString(), pair.toArray().at(1).toString()});

        // Sampled after every answered reading, and between them on a timer of its own.
        int samples = 0;
        int changes = 0;
        int wrong = 0;
        QString firstWrong;
        std::set<Pair> seen;
        Pair last = current();
        const auto sample = [&] {
            ++samples;
            const Pair now = current();
            if (!allowed.contains(now) && wrong++ == 0)
                firstWrong = shown(now);
            if (now != last)
                ++changes;
            seen.insert(now);
            last = now;
        };
        QObject::connect(host, &WebBrowserHost::positionReadingAnswered, &form, sample);
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, &form, sample);
        sampler.start(7);
        QSignalSpy ticks(timer, &QTimer::timeout);
        QSignalSpy answered(host, &WebBrowserHost::positionReadingAnswered);
        const std::uint64_t residentBefore = residentBytes();

        // Each half lasts half the run, longer when the fields have not yet followed the page.
        runFor(seconds * 500LL, [&] { return changes > 0; });
        const int changesBeforeKill = changes;
        const qsizetype answeredBeforeKill = answered.size();

        // The renderer dies in the middle of it all; the fields keep the last pair they took.
        QWebEnginePage* page = driver.page();
        const qint64 pid = page->renderProcessPid();
        QVERIFY2(driver.killRenderer(), "no renderer process to kill");
        const Pair atDeath = current();
        const int changesAtDeath = changes;
        runFor(2000);
        QCOMPARE(changes, changesAtDeath);
        QCOMPARE(current(), atDeath);

        // "定位" again hands that pair to a new page, and the fields follow the page again. The
        // page also publishes pairs with an empty latitude, which the fields copy and "定位"
        // refuses: then the warning comes, no page is opened, and a pair of the page's own is
        // typed in instead, as a user would.
        Pair handed = atDeath;
        if (atDeath.first.isEmpty() || atDeath.second.isEmpty()) {
            QString text;
            ModalCloser closer([&](QMessageBox* box) { text = box->text(); });
            QSignalSpy started(driver.page(), &QWebEnginePage::loadStarted);
            QTest::mouseClick(driver.locateButton(), Qt::LeftButton);
            QVERIFY(closer.seen());
            QCOMPARE(text, QStringLiteral("经纬度等值不能为空！"));
            QCOMPARE(started.size(), 0);
            handed = {pairs.at(0).toArray().at(0).toString(),
                      pairs.at(0).toArray().at(1).toString()};
            longitude->setText(handed.first);
            latitude->setText(handed.second);
            sample();
        }
        // Only what the new page's pairs change from here counts as following it.
        const int changesAtLocate = changes;
        QVERIFY2(driver.locate(), "\"定位\" again opened no page");
        QVERIFY(driver.lastLoadOk());
        // The view may have tried the load again on a fresh page.
        page = driver.page();
        const std::optional<QVariant> given =
            runInPage(page, QStringLiteral("(function(){var q=new URLSearchParams(location.search);"
                                           "return [q.get('Jin'), q.get('Wei')];})()"));
        QVERIFY(given);
        const QVariantList givenPair = given->toList();
        QCOMPARE(givenPair.size(), 2);
        QCOMPARE(Pair(givenPair[0].toString(), givenPair[1].toString()), handed);

        const qsizetype answeredAtDeath = answered.size();
        runFor(seconds * 500LL, [&] { return changes > changesAtLocate; });
        sampler.stop();
        sample();
        // A figure only: that the new page answers is shown by the fields following it.
        const std::optional<QVariant> publishedCount = webtest::run(
            page, QStringLiteral("window.soakPublished"), QWebEngineScript::MainWorld, 60000);
        const std::uint64_t residentAfter = residentBytes();

        qInfo(
            "soak of %d s, ticks every %d ms: %lld ticks, %lld readings answered (%lld before the "
            "renderer was killed, %lld after \"定位\" again), %d samples; "
            "the page published %d pairs after \"定位\" again; the fields changed %d times "
            "(%d before the renderer was killed), showing %zu distinct pairs; renderer %lld "
            "killed midway; %d readings still held by the engine; RSS %.1f MiB -> %.1f MiB",
            seconds, tickMs, static_cast<long long>(ticks.size()),
            static_cast<long long>(answered.size()), static_cast<long long>(answeredBeforeKill),
            static_cast<long long>(answered.size() - answeredAtDeath), samples,
            publishedCount ? publishedCount->toInt() : -1, changes, changesBeforeKill, seen.size(),
            static_cast<long long>(pid), host->pendingReadings(),
            static_cast<double>(residentBefore) / (1 << 20),
            static_cast<double>(residentAfter) / (1 << 20));

        QVERIFY2(wrong == 0, qPrintable(QStringLiteral("%1 samples showed a pair the page never "
                                                       "published, the first %2")
                                            .arg(wrong)
                                            .arg(firstWrong)));
        // The fields did follow the page, before the renderer died and after "定位" again.
        QVERIFY2(changesBeforeKill > 0, "the fields never followed the first page");
        QVERIFY2(changes > changesAtLocate, "the fields never followed the page after \"定位\"");
    }
};

CORLUNE_TEST_MAIN(ReadBackSoak)
#include "tst_readback_soak.moc"
