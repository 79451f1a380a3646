#pragma once

#include "Accuracy.h"
#include "DeviceFeed.h"
#include "Settings.h"

#include <QString>

#include <deque>
#include <expected>
#include <optional>
#include <span>

namespace corlune {

/// Who gave the reference. The command line's wins: the other two cannot replace it.
enum class ReferenceOrigin { CommandLine, Fields, Map };

/// The reference as the window holds it: as given, and in WGS-84 (measured against) and BD-09
/// (drawn on the map page).
struct LiveReference {
    ReferencePoint given;
    ReferenceOrigin origin = ReferenceOrigin::Fields;
    geodesy::Position wgs84;
    geodesy::Position bd09;
};

/// The accuracy of a live device against its reference, fix by fix, on the window's thread.
/// No widgets, no page: what the figures line says and what the scatter plot draws.
///
/// A device reports each receiver epoch several times (once per position sentence); an epoch
/// counts once, with what its last report held, when the next epoch begins or the source is
/// lost, so the figures are those `corlune-convert --accuracy` gives for the same sentences. An
/// epoch is told apart by its UTC time; a report without one is an epoch of its own when it
/// brings a new position (a tracker's report), else it belongs to the one in progress. Adding
/// an epoch costs O(log n) with n held (AccuracyAccumulator); nothing is recomputed per fix.
class LiveAccuracy {
public:
    /// Replaces the reference and starts the figures afresh. Refused, with the reason in the
    /// window's words, when the command line gave one and `origin` is another, or when the
    /// position is none in its system.
    std::expected<void, QString> setReference(const ReferencePoint& point, ReferenceOrigin origin);
    const std::optional<LiveReference>& reference() const { return reference_; }
    /// Changes with every reference set, so that a page can tell a new set of errors.
    quint64 referenceSerial() const { return serial_; }
    bool referenceLocked() const {
        return reference_ && reference_->origin == ReferenceOrigin::CommandLine;
    }

    /// A receiver's source has been opened (again): the time to its first fix starts anew.
    void sourceOpened(qint64 atMs);
    /// The source went away: the epoch in progress is complete.
    void sourceLost();
    void addFix(const feed::FeedFix& fix);

    /// None without a reference.
    std::optional<geodesy::AccuracyFigures> figures() const;
    /// East and north errors since the reference was set, in arrival order.
    std::span<const geodesy::FixError> errors() const;

    /// When the source was last opened, and its first fix after that; 0 for not yet.
    qint64 openedAtMs() const { return openedAtMs_; }
    qint64 firstFixAtMs() const { return firstFixAtMs_; }
    /// Epochs with a position per second over the last ten seconds of them; none with fewer
    /// than two, or after the source was lost.
    std::optional<double> fixesPerSecond() const;

    /// The page's figures line at `nowMs`, e.g. "CEP50 2.3 m · CEP95 5.1 m · 2DRMS 5.6 m ·
    /// 最大 8.2 m · 15 m 内 100 % · 151 个定位 · 首次定位 1.2 秒 · 1.0 次/秒".
    QString lineText(qint64 nowMs) const;

private:
    void complete(const feed::FeedFix& epoch);

    std::optional<LiveReference> reference_;
    std::optional<geodesy::AccuracyAccumulator> accumulator_;
    quint64 serial_ = 0;
    std::optional<feed::FeedFix> pending_;
    qint64 openedAtMs_ = 0;
    qint64 firstFixAtMs_ = 0;
    std::deque<qint64> recentFixesAtMs_;
};

} // namespace corlune
