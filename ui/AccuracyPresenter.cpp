/*
 * Feeds device fixes and feed status into a LiveAccuracy and pushes its state to the map page as
 * scripts. A 200 ms timer calls tick, which sends when something changed or a second has passed,
 * but never while an update is unanswered; the patience timer clears that wait after three seconds
 * so a lost answer cannot stall updates. send ships only the errors the page lacks, tracked by
 * pageSerial_ and pageNext_, and onAnswer compares the page's count with them, resending
 * everything on a mismatch, and turns a dropped marker into a new reference.
 */
#include "AccuracyPresenter.h"

#include "FeedPageScript.h"
#include "WebBrowserHost.h"

#include <QDateTime>
#include <QPointer>
#include <QVariantMap>

#include <exception>

namespace corlune {

namespace {

using namespace std::chrono_literals;

// At most five updates a second, and one a second while nothing changes.
constexpr auto kTick = 200ms;
constexpr qint64 kIdleMs = 1000;
constexpr auto kAnswerPatience = 3s;
// The scatter plot's points, the newest; the figures keep every fix. A page opened anew is sent
// them all at once, which stays a short pause of the window's thread.
constexpr qint64 kPlotLimit = 20000;

// Any datum other than the two named is labelled WGS-84.
const char* systemName(geodesy::Datum system) {
    switch (system) {
    case geodesy::Datum::Gcj02:
        return "GCJ-02";
    case geodesy::Datum::Bd09:
        return "BD-09";
    default:
        return "WGS-84";
    }
}

} // namespace

AccuracyPresenter::AccuracyPresenter(WebBrowserHost* host, QObject* parent)
    : QObject(parent)
    , host_(host) {
    tick_.setInterval(kTick);
    connect(&tick_, &QTimer::timeout, this, &AccuracyPresenter::tick);
    tick_.start();
    patience_.setSingleShot(true);
    patience_.setInterval(kAnswerPatience);
    // Stops waiting so the next tick may send; a late answer is then ignored, since onAnswer
    // compares its id with unanswered_, now 0, and ids start at 1.
    connect(&patience_, &QTimer::timeout, this, [this] { unanswered_ = 0; });
    sinceSent_.start();
    if (host_) {
        // A new document holds none of the errors: it gets them all.
        connect(host_, &WebBrowserHost::pageLoaded, this, [this] {
            unanswered_ = 0;
            patience_.stop();
            pageSerial_ = 0;
            pageNext_ = 0;
            due_ = true;
        });
    }
}

QString AccuracyPresenter::referenceNotice(const ReferencePoint& point) {
    return QStringLiteral("参考点已设为 %1 %2, %3，统计重新开始。")
        .arg(QLatin1String(systemName(point.system)), QString::number(point.position.x, 'f', 6),
             QString::number(point.position.y, 'f', 6));
}

std::expected<void, QString> AccuracyPresenter::setReference(const ReferencePoint& point,
                                                             ReferenceOrigin origin) {
    auto set = accuracy_.setReference(point, origin);
    due_ = true;
    return set;
}

void AccuracyPresenter::addFix(const feed::FeedFix& fix) {
    accuracy_.addFix(fix);
    due_ = true;
}

void AccuracyPresenter::addStatus(const feed::FeedStatus& status) {
    // A repeated status is ignored, so the source is not reopened; the first status always passes
    // because state_ starts empty.
    if (status.state == state_)
        return;
    state_ = status.state;
    if (status.state == feed::FeedStatus::State::Receiving)
        accuracy_.sourceOpened(QDateTime::currentMSecsSinceEpoch());
    else if (status.state == feed::FeedStatus::State::Lost)
        accuracy_.sourceLost();
    due_ = true;
}

void AccuracyPresenter::tick() {
    if (unanswered_ != 0 || !host_ || !host_->view())
        return;
    if (due_ || sinceSent_.elapsed() >= kIdleMs)
        send();
}

void AccuracyPresenter::send() try {
    AccuracyPageUpdate update;
    update.referenceSerial = accuracy_.referenceSerial();
    if (const auto& reference = accuracy_.reference())
        update.reference = QPointF(reference->bd09.x, reference->bd09.y);
    update.referenceLocked = accuracy_.referenceLocked();
    update.line = accuracy_.lineText(QDateTime::currentMSecsSinceEpoch());
    if (const auto figures = accuracy_.figures(); figures && figures->count > 0) {
        update.cep50Metres = figures->cep50Metres;
        update.cep95Metres = figures->cep95Metres;
    }
    const auto errors = accuracy_.errors();
    const auto count = static_cast<qint64>(errors.size());
    // Everything goes when the reference changed or the page holds nothing, otherwise errors from
    // pageNext_ on; either way at most the last 20000, so 25000 errors sent whole start at 5000.
    update.whole = pageSerial_ != update.referenceSerial || pageNext_ == 0;
    update.firstError = std::max(update.whole ? 0 : pageNext_, count - kPlotLimit);
    for (auto i = update.firstError; i < count; ++i)
        update.errors.emplace_back(errors[std::size_t(i)].east, errors[std::size_t(i)].north);
    // The page markers advance before any answer; onAnswer resets them if the page reports another
    // count.
    pageSerial_ = update.referenceSerial;
    pageNext_ = count;
    due_ = false;
    sinceSent_.restart();
    const auto id = ++lastId_;
    unanswered_ = id;
    patience_.start();
    host_->runPageScript(accuracyUpdateScript(update),
                         [self = QPointer(this), id, count](const QVariant& answer) {
                             if (self)
                                 self->onAnswer(id, answer, count);
                         });
} catch (const std::exception&) {
    // The next tick sends the state again.
}

void AccuracyPresenter::onAnswer(quint64 id, const QVariant& answer, qint64 expectedNext) try {
    // An answer to an older update, or one that arrived after the patience ran out, changes
    // nothing.
    if (id != unanswered_)
        return;
    unanswered_ = 0;
    patience_.stop();
    const auto map = answer.toMap();
    if (map.isEmpty())
        return; // a page without the accuracy part
    bool ok = false;
    // next is the page's count of errors; when it differs from this send's, say 80 against 120,
    // both markers reset so the next send is whole.
    const auto next = map.value(QStringLiteral("next")).toLongLong(&ok);
    // A page that missed errors (one lost with its renderer) gets them all again.
    if (ok && next != expectedNext) {
        pageNext_ = 0;
        pageSerial_ = 0;
        due_ = true;
    }
    const auto dropped = map.value(QStringLiteral("dropped")).toList();
    if (dropped.size() != 2)
        return;
    const ReferencePoint point{geodesy::Datum::Bd09,
                               {dropped[0].toDouble(), dropped[1].toDouble()}};
    // The page repeats a drop until it sees the reference it made.
    if (const auto& now = accuracy_.reference(); now && now->origin == ReferenceOrigin::Map &&
                                                 now->given.position.x == point.position.x &&
                                                 now->given.position.y == point.position.y)
        return;
    // setReference also marks an update due, so the page sees the new marker position on the next
    // tick.
    const auto set = setReference(point, ReferenceOrigin::Map);
    emit referenceMessage(set ? referenceNotice(point) : set.error());
} catch (const std::exception&) {
}

} // namespace corlune
