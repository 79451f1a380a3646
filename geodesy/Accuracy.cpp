/*
 * Measures fixes against a reference point and turns their errors into accuracy figures. fixError
 * takes the WGS-84 geodesic distance with GeographicLib and splits it into east and north along
 * the azimuth at the reference. ErrorSums gathers every figure but the percentiles, which come
 * from two routes: accuracyFigures selects them with nth_element over a copy of a finished set,
 * while AccuracyAccumulator keeps an order-statistics tree so each fix and each figures() call
 * stays logarithmic. Both pick ranks through nearestRank, so the same errors give the same
 * percentiles. A position the datum engine refuses returns its error and touches no sum.
 */
#include "Accuracy.h"

#include <GeographicLib/Geodesic.hpp>

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace corlune::geodesy {

FixError fixError(Position referenceWgs84, Position fixWgs84) {
    double metres = 0, azimuthAtReference = 0, azimuthAtFix = 0;
    // GeographicLib takes latitude before longitude, hence y before x; the azimuths come back in
    // degrees clockwise from north.
    GeographicLib::Geodesic::WGS84().Inverse(referenceWgs84.y, referenceWgs84.x, fixWgs84.y,
                                             fixWgs84.x, metres, azimuthAtReference, azimuthAtFix);
    const double radians = azimuthAtReference * std::numbers::pi / 180;
    // 10 m at azimuth 30 degrees gives east 10 sin 30° = 5 and north 10 cos 30° ≈ 8.66.
    return {metres, metres * std::sin(radians), metres * std::cos(radians)};
}

void ErrorSums::add(const FixError& error) {
    ++count;
    metres += error.metres;
    squares += error.metres * error.metres;
    east += error.east;
    north += error.north;
    max = std::max(max, error.metres);
    // A fix exactly 15 m away counts as within.
    if (error.metres <= kWithinMetres)
        ++within;
}

AccuracyFigures ErrorSums::figures(double cep50Metres, double cep95Metres) const {
    AccuracyFigures f;
    f.count = count;
    f.invalid = invalid;
    // With no valid fixes every figure but the counts is NaN, so an empty set never reads as zero
    // error.
    if (count == 0) {
        const double none = std::numeric_limits<double>::quiet_NaN();
        f.meanMetres = f.rmsMetres = f.cep50Metres = f.cep95Metres = f.drms2Metres = none;
        f.maxMetres = f.biasEastMetres = f.biasNorthMetres = f.withinShare = none;
        return f;
    }
    const auto n = static_cast<double>(count);
    f.meanMetres = metres / n;
    // Errors of 3 m and 4 m give sqrt(25 / 2) ≈ 3.54 m.
    f.rmsMetres = std::sqrt(squares / n);
    f.drms2Metres = 2 * f.rmsMetres;
    f.cep50Metres = cep50Metres;
    f.cep95Metres = cep95Metres;
    f.maxMetres = max;
    f.biasEastMetres = east / n;
    f.biasNorthMetres = north / n;
    f.withinShare = static_cast<double>(within) / n;
    return f;
}

std::size_t nearestRank(double percent, std::size_t count) {
    // percent * count is exact for whole percents, so 95 % of 20 is rank 19, not 20.
    const double rank = std::ceil(percent * static_cast<double>(count) / 100);
    // The clamp keeps the rank within 1 to count: 50 % of 5 is ceil(2.5) = 3, and any tiny percent
    // of one value is still rank 1.
    return std::clamp<std::size_t>(static_cast<std::size_t>(rank), 1, count);
}

AccuracyFigures accuracyFigures(std::span<const FixError> errors, std::uint64_t invalid) {
    ErrorSums sums;
    sums.invalid = invalid;
    std::vector<double> metres;
    metres.reserve(errors.size());
    for (const FixError& e : errors) {
        sums.add(e);
        metres.push_back(e.metres);
    }
    // nearestRank needs a count above zero, so an empty set returns before any rank is taken.
    if (metres.empty())
        return sums.figures(0, 0);
    auto percentile = [&](double percent) {
        const auto at =
            metres.begin() + static_cast<std::ptrdiff_t>(nearestRank(percent, metres.size()) - 1);
        // nth_element only partly reorders metres, in linear time on average; the 95th call
        // starting from the order the 50th left still finds the right value.
        std::nth_element(metres.begin(), at, metres.end());
        return *at;
    };
    const double cep50 = percentile(50);
    return sums.figures(cep50, percentile(95));
}

// A red-black tree that knows the size of every subtree, so that the k-th smallest is found in
// O(log n). Equal errors are told apart by their arrival number.
struct AccuracyAccumulator::Ranks {
    using Key = std::pair<double, std::uint64_t>;
    __gnu_pbds::tree<Key, __gnu_pbds::null_type, std::less<Key>, __gnu_pbds::rb_tree_tag,
                     __gnu_pbds::tree_order_statistics_node_update>
        tree;

    // find_by_order counts from 0 and ranks from 1; the rank must lie between 1 and the number of
    // errors held.
    double atRank(std::size_t rank) const { return tree.find_by_order(rank - 1)->first; }
};

AccuracyAccumulator::AccuracyAccumulator(Position referenceWgs84)
    : reference_(referenceWgs84)
    , ranks_(std::make_unique<Ranks>()) {}

std::expected<AccuracyAccumulator, DatumError>
AccuracyAccumulator::inSystem(Datum system, Model model, Position reference) {
    auto wgs84 = convert(system, Datum::Wgs84, model, reference);
    if (!wgs84)
        return std::unexpected(wgs84.error());
    return AccuracyAccumulator(*wgs84);
}

// Defaulted here, where Ranks is complete, because the unique_ptr's deleter needs its full type.
AccuracyAccumulator::AccuracyAccumulator(AccuracyAccumulator&&) noexcept = default;
AccuracyAccumulator& AccuracyAccumulator::operator=(AccuracyAccumulator&&) noexcept = default;
AccuracyAccumulator::~AccuracyAccumulator() = default;

std::expected<FixError, DatumError> AccuracyAccumulator::add(Datum system, Model model,
                                                             Position fix) {
    auto wgs84 = convert(system, Datum::Wgs84, model, fix);
    if (!wgs84)
        return std::unexpected(wgs84.error());
    return addWgs84(*wgs84);
}

FixError AccuracyAccumulator::addWgs84(Position fix) {
    const FixError error = fixError(reference_, fix);
    addError(error);
    return error;
}

void AccuracyAccumulator::addError(const FixError& error) {
    // The arrival number is errors_.size() before the push, so every key is distinct and also
    // indexes its error in errors_.
    ranks_->tree.insert({error.metres, errors_.size()});
    errors_.push_back(error);
    sums_.add(error);
}

void AccuracyAccumulator::addInvalid(std::uint64_t fixes) {
    // Invalid fixes only raise the count; they add no error and no rank.
    sums_.invalid += fixes;
}

AccuracyFigures AccuracyAccumulator::figures() const {
    // atRank on an empty tree has no element to return, so no fixes means no percentiles.
    if (errors_.empty())
        return sums_.figures(0, 0);
    const std::size_t n = errors_.size();
    // With 20 errors the ranks are 10 and 19.
    return sums_.figures(ranks_->atRank(nearestRank(50, n)), ranks_->atRank(nearestRank(95, n)));
}

} // namespace corlune::geodesy
