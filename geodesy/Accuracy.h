#pragma once

#include "Datum.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

// How far a receiver's fixes lie from a reference point, as testers quote it. Pure C++, no Qt.
//
// The error of a fix is the geodesic distance on the WGS-84 ellipsoid from the reference to the
// fix (GeographicLib's Geodesic::Inverse), with its east and north parts: the distance along the
// geodesic's azimuth at the reference. Fix and reference are taken to WGS-84 by the datum engine
// first, whatever system they were given in.
//
// The figures over a set of fixes: count, mean, RMS, CEP50 (the median error), CEP95, 2DRMS
// (twice the RMS), the largest error, the mean east and north parts (the bias) and the share
// within 15 m. Percentiles are the nearest rank: the p-th is the value of rank ceil(p/100 * n)
// among the n errors in ascending order, so it is always one of the errors. Fixes without a
// valid position are counted apart and enter no figure.
namespace corlune::geodesy {

/// Metres. east and north are the parts of `metres` along the local axes at the reference.
struct FixError {
    double metres = 0;
    double east = 0;
    double north = 0;
};

/// Both positions in WGS-84 (x longitude, y latitude, degrees). Any thread may call it.
FixError fixError(Position referenceWgs84, Position fixWgs84);

/// The share of fixes within this distance is one of the figures (a vehicle terminal's
/// horizontal requirement).
inline constexpr double kWithinMetres = 15;

/// Every metre figure and withinShare are NaN while count is 0.
struct AccuracyFigures {
    std::uint64_t count = 0;   ///< fixes with a valid position
    std::uint64_t invalid = 0; ///< fixes without one
    double meanMetres = 0;
    double rmsMetres = 0;
    double cep50Metres = 0;
    double cep95Metres = 0;
    double drms2Metres = 0;
    double maxMetres = 0;
    double biasEastMetres = 0;
    double biasNorthMetres = 0;
    double withinShare = 0; ///< of count, 0 to 1, within kWithinMetres
};

/// What every figure but the percentiles is made of, summed fix by fix; both ways of computing
/// the figures below keep one.
struct ErrorSums {
    std::uint64_t count = 0;
    std::uint64_t invalid = 0;
    std::uint64_t within = 0;
    double metres = 0;
    double squares = 0;
    double east = 0;
    double north = 0;
    double max = 0;

    void add(const FixError& error);
    /// The figures, with the two percentiles found by the caller.
    AccuracyFigures figures(double cep50Metres, double cep95Metres) const;
};

/// The 1-based nearest rank of the `percent`-th percentile among `count` values (count > 0,
/// percent in (0, 100]).
std::size_t nearestRank(double percent, std::size_t count);

/// The figures of a whole set at once, in time linear in its size: for a file read to the end.
AccuracyFigures accuracyFigures(std::span<const FixError> errors, std::uint64_t invalid = 0);

/// The figures as fixes arrive, for a live source: each add() and each figures() costs
/// O(log n) with n fixes held, so the figures can be shown after every fix. The errors are kept
/// in arrival order for drawing. One thread at a time.
class AccuracyAccumulator {
public:
    explicit AccuracyAccumulator(Position referenceWgs84);
    /// The reference given in `system`; the engine's refusal if it is not a position there.
    static std::expected<AccuracyAccumulator, DatumError> inSystem(Datum system, Model model,
                                                                   Position reference);
    AccuracyAccumulator(AccuracyAccumulator&&) noexcept;
    AccuracyAccumulator& operator=(AccuracyAccumulator&&) noexcept;
    ~AccuracyAccumulator();

    Position reference() const { return reference_; }

    /// A fix given in `system`. A position the engine refuses is returned as its error and
    /// counted nowhere: whether it was an invalid fix or a fault is the caller's to say.
    std::expected<FixError, DatumError> add(Datum system, Model model, Position fix);
    FixError addWgs84(Position fix);
    void addError(const FixError& error);
    void addInvalid(std::uint64_t fixes = 1);

    AccuracyFigures figures() const;
    std::span<const FixError> errors() const { return errors_; }

private:
    struct Ranks; // the errors in ascending order, with order statistics
    Position reference_;
    std::vector<FixError> errors_;
    std::unique_ptr<Ranks> ranks_;
    ErrorSums sums_;
};

} // namespace corlune::geodesy
