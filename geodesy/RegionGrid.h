#pragma once

#include "data/RegionOutlines.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corlune::geodesy {

/// Point-in-outline look-up over a set of rings, with the even-odd rule.
///
/// A coarse grid answers most points at once: a cell that no edge touches lies wholly inside or
/// wholly outside. Only points in cells that an edge touches cast a ray, and then only against the
/// edges of their own thin latitude band.
class RegionGrid {
public:
    RegionGrid(std::span<const OutlineVertex> vertices, std::span<const OutlineRing> rings);

    /// @param lonDeg, latDeg a point in degrees.
    /// @return true when the point lies inside an odd number of rings; false for NaN.
    bool contains(double lonDeg, double latDeg) const;

    /// Whether every point within a quarter degree of this one is inside (true) or every one
    /// outside (false); empty near an edge, and for NaN.
    /// Inline: the inverses ask it once per position, and the call would cost as much as the
    /// look-up.
    std::optional<bool> containsAround(double lonDeg, double latDeg) const {
        // Beyond the outline's box by more than a cell, all is outside. Written so that NaN fails.
        if (!(lonDeg >= minLon_ - kCellDeg && lonDeg <= maxLon_ + kCellDeg &&
              latDeg >= minLat_ - kCellDeg && latDeg <= maxLat_ + kCellDeg)) {
            if (std::isnan(lonDeg) || std::isnan(latDeg))
                return std::nullopt;
            return false;
        }
        // Both offsets are at least -1 cells here, so truncating one more is the floor.
        const int c = static_cast<int>((lonDeg - minLon_) / kCellDeg + 1.0) - 1;
        const int r = static_cast<int>((latDeg - minLat_) / kCellDeg + 1.0) - 1;
        return answerOf(around_[static_cast<std::size_t>(r + 1) * (columns_ + 2) + c + 1]);
    }

private:
    // A cell of a quarter degree is about 25 km: big enough for a small table, small enough that
    // most of the country is answered without casting a ray.
    static constexpr double kCellDeg = 0.25;

    struct Edge {
        double lat0;
        double lat1;
        double lon0;
        double lonPerLat; // longitude gained per degree of latitude along the edge
        double maxLon;
    };
    enum class Cell : std::uint8_t { Outside, Inside, Border };
    Cell cellAt(int column, int row) const; // Outside off the grid
    // A cell's answer for every point in it: empty for a border cell.
    static std::optional<bool> answerOf(Cell cell) {
        if (cell == Cell::Border)
            return std::nullopt;
        return cell == Cell::Inside;
    }

    bool castRay(double lonDeg, double latDeg) const;
    int bandOf(double latDeg) const;

    double minLon_ = 0, minLat_ = 0, maxLon_ = 0, maxLat_ = 0;
    int columns_ = 0, rows_ = 0, bands_ = 0;
    std::vector<Cell> cells_;
    // For each cell and a ring of cells around the grid: its 3 x 3 neighbourhood's common answer,
    // Border where the cells differ or one is a border cell. Row r, column c at
    // (r + 1) * (columns_ + 2) + c + 1.
    std::vector<Cell> around_;
    std::vector<std::uint32_t> bandStart_; // edges of band b: bandEdges_[bandStart_[b] .. [b + 1])
    std::vector<Edge> bandEdges_;          // within a band, sorted by maxLon
};

/// The grids over the GCJ-02 region (mainland, Hong Kong, Macao) and the Baidu region (those and
/// Taiwan), built on first use.
const RegionGrid& gcj02Grid();
const RegionGrid& baiduGrid();

} // namespace corlune::geodesy
