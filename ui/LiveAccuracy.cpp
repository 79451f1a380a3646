#include "LiveAccuracy.h"

#include <QStringList>

#include <cmath>

namespace corlune {

namespace {

using geodesy::Datum;
using geodesy::Model;

constexpr qint64 kRateWindowMs = 10000;
// A feed far faster than any receiver still keeps a bounded list of recent epochs.
constexpr std::size_t kRateSamples = 100000;

QString oneDecimal(double value) {
    return QString::number(value, 'f', 1);
}

// Rounded down, so that "100 %" means every fix and "0 %" none.
QString percent(double share) {
    const double tenths = std::floor(share * 1000 + 1e-9) / 10;
    QString text = QString::number(tenths, 'f', 1);
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    return text;
}

QString seconds(qint64 ms) {
    return ms < 100000 ? oneDecimal(double(ms) / 1000) : QString::number((ms + 500) / 1000);
}

} // namespace

std::expected<void, QString> LiveAccuracy::setReference(const ReferencePoint& point,
                                                        ReferenceOrigin origin) {
    if (referenceLocked() && origin != ReferenceOrigin::CommandLine)
        return std::unexpected(QStringLiteral("参考点已由命令行 --reference 指定，未更改。"));
    auto accumulator =
        geodesy::AccuracyAccumulator::inSystem(point.system, Model::Service, point.position);
    if (!accumulator)
        return std::unexpected(QStringLiteral("参考点无效：") +
                               QString::fromStdString(accumulator.error().message));
    const auto bd09 =
        point.system == Datum::Bd09
            ? geodesy::DatumResult(point.position)
            : geodesy::convert(point.system, Datum::Bd09, Model::Service, point.position);
    if (!bd09)
        return std::unexpected(QStringLiteral("参考点无效：") +
                               QString::fromStdString(bd09.error().message));
    reference_ = LiveReference{point, origin, accumulator->reference(), *bd09};
    accumulator_ = std::move(*accumulator);
    ++serial_;
    return {};
}

void LiveAccuracy::sourceOpened(qint64 atMs) {
    openedAtMs_ = atMs;
    firstFixAtMs_ = 0;
}

void LiveAccuracy::sourceLost() {
    if (pending_)
        complete(*std::exchange(pending_, std::nullopt));
    recentFixesAtMs_.clear();
}

void LiveAccuracy::addFix(const feed::FeedFix& fix) {
    if (fix.fix.position && openedAtMs_ > 0 && firstFixAtMs_ == 0)
        firstFixAtMs_ = fix.receivedAtMs;
    const auto& time = fix.fix.utcMillis;
    const bool newEpoch = pending_ && (time ? time != pending_->fix.utcMillis
                                            : pending_->fix.utcMillis.has_value() ||
                                                  (fix.newPoint && fix.fix.position));
    if (newEpoch)
        complete(*pending_);
    pending_ = fix;
}

void LiveAccuracy::complete(const feed::FeedFix& epoch) {
    if (epoch.fix.position) {
        recentFixesAtMs_.push_back(epoch.receivedAtMs);
        while (recentFixesAtMs_.size() > kRateSamples ||
               recentFixesAtMs_.front() < epoch.receivedAtMs - kRateWindowMs)
            recentFixesAtMs_.pop_front();
    }
    if (!accumulator_)
        return;
    if (!epoch.fix.position) {
        accumulator_->addInvalid();
        return;
    }
    // A receiver's WGS-84 position within range is never refused; one that is counts nowhere.
    (void)accumulator_->add(Datum::Wgs84, Model::Service,
                            {epoch.fix.position->longitude, epoch.fix.position->latitude});
}

std::optional<geodesy::AccuracyFigures> LiveAccuracy::figures() const {
    if (!accumulator_)
        return std::nullopt;
    return accumulator_->figures();
}

std::span<const geodesy::FixError> LiveAccuracy::errors() const {
    if (!accumulator_)
        return {};
    return accumulator_->errors();
}

std::optional<double> LiveAccuracy::fixesPerSecond() const {
    if (recentFixesAtMs_.size() < 2 || recentFixesAtMs_.back() <= recentFixesAtMs_.front())
        return std::nullopt;
    return double(recentFixesAtMs_.size() - 1) * 1000 /
           double(recentFixesAtMs_.back() - recentFixesAtMs_.front());
}

QString LiveAccuracy::lineText(qint64 nowMs) const {
    QStringList parts;
    if (!reference_) {
        parts << QStringLiteral("未设参考点：右键经纬度栏选“设为参考点”，或把地图上的参考点拖到位");
    } else {
        const auto f = accumulator_->figures();
        if (f.count == 0) {
            parts << QStringLiteral("参考点已设，尚无有效定位");
        } else {
            parts << QStringLiteral("CEP50 %1 m").arg(oneDecimal(f.cep50Metres))
                  << QStringLiteral("CEP95 %1 m").arg(oneDecimal(f.cep95Metres))
                  << QStringLiteral("2DRMS %1 m").arg(oneDecimal(f.drms2Metres))
                  << QStringLiteral("最大 %1 m").arg(oneDecimal(f.maxMetres))
                  << QStringLiteral("15 m 内 %1 %").arg(percent(f.withinShare))
                  << QStringLiteral("%1 个定位").arg(f.count);
        }
        if (f.invalid > 0)
            parts << QStringLiteral("无效 %1").arg(f.invalid);
    }
    if (openedAtMs_ > 0) {
        if (firstFixAtMs_ > 0)
            parts << QStringLiteral("首次定位 %1 秒").arg(seconds(firstFixAtMs_ - openedAtMs_));
        else
            parts << QStringLiteral("等待首次定位 %1 秒")
                         .arg(QString::number(std::max<qint64>(0, nowMs - openedAtMs_) / 1000));
    }
    if (const auto rate = fixesPerSecond())
        parts << QStringLiteral("%1 次/秒").arg(QString::number(*rate, 'f', *rate < 1 ? 2 : 1));
    return parts.join(QStringLiteral(" · "));
}

} // namespace corlune
