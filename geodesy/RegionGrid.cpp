#include "RegionGrid.h"

#include <algorithm>
#include <cmath>

namespace corlune::geodesy {
namespace {
// Bands are thinner than cells so a ray meets few edges.
constexpr double kBandDeg = 0.05;

int clampIndex(double offset, double step, int count) {
    const int i = static_cast<int>(offset / step);
    return std::clamp(i, 0, count - 1);
}
} // namespace

RegionGrid::RegionGrid(std::span<const OutlineVertex> vertices,
                       std::span<const OutlineRing> rings) {
    if (vertices.empty())
        return;
    minLon_ = maxLon_ = vertices.front().lonDeg;
    minLat_ = maxLat_ = vertices.front().latDeg;
    for (const OutlineVertex& v : vertices) {
        minLon_ = std::min(minLon_, v.lonDeg);
        maxLon_ = std::max(maxLon_, v.lonDeg);
        minLat_ = std::min(minLat_, v.latDeg);
        maxLat_ = std::max(maxLat_, v.latDeg);
    }
    columns_ = static_cast<int>((maxLon_ - minLon_) / kCellDeg) + 1;
    rows_ = static_cast<int>((maxLat_ - minLat_) / kCellDeg) + 1;
    bands_ = static_cast<int>((maxLat_ - minLat_) / kBandDeg) + 1;
    cells_.assign(static_cast<std::size_t>(columns_) * rows_, Cell::Outside);

    std::vector<std::vector<Edge>> perBand(bands_);
    for (const OutlineRing& ring : rings) {
        for (std::size_t i = 0; i < ring.count; ++i) {
            const OutlineVertex& a = vertices[ring.first + i];
            const OutlineVertex& b = vertices[ring.first + (i + 1) % ring.count];
            const double lowLat = std::min(a.latDeg, b.latDeg),
                         highLat = std::max(a.latDeg, b.latDeg);
            const double lowLon = std::min(a.lonDeg, b.lonDeg),
                         highLon = std::max(a.lonDeg, b.lonDeg);
            const int col0 = clampIndex(lowLon - minLon_, kCellDeg, columns_);
            const int col1 = clampIndex(highLon - minLon_, kCellDeg, columns_);
            const int row0 = clampIndex(lowLat - minLat_, kCellDeg, rows_);
            const int row1 = clampIndex(highLat - minLat_, kCellDeg, rows_);
            for (int r = row0; r <= row1; ++r)
                for (int c = col0; c <= col1; ++c)
                    cells_[static_cast<std::size_t>(r) * columns_ + c] = Cell::Border;
            if (a.latDeg == b.latDeg)
                continue; // a level edge never crosses a level ray
            const Edge edge{a.latDeg, b.latDeg, a.lonDeg,
                            (b.lonDeg - a.lonDeg) / (b.latDeg - a.latDeg), highLon};
            for (int band = bandOf(lowLat); band <= bandOf(highLat); ++band)
                perBand[band].push_back(edge);
        }
    }
    bandStart_.reserve(bands_ + 1);
    for (std::vector<Edge>& band : perBand) {
        std::ranges::sort(band, {}, &Edge::maxLon);
        bandStart_.push_back(static_cast<std::uint32_t>(bandEdges_.size()));
        bandEdges_.insert(bandEdges_.end(), band.begin(), band.end());
    }
    bandStart_.push_back(static_cast<std::uint32_t>(bandEdges_.size()));

    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c) {
            Cell& cell = cells_[static_cast<std::size_t>(r) * columns_ + c];
            if (cell == Cell::Border)
                continue;
            const double lon = minLon_ + (c + 0.5) * kCellDeg, lat = minLat_ + (r + 0.5) * kCellDeg;
            cell = castRay(lon, lat) ? Cell::Inside : Cell::Outside;
        }

    around_.assign(static_cast<std::size_t>(columns_ + 2) * (rows_ + 2), Cell::Border);
    for (int r = -1; r <= rows_; ++r)
        for (int c = -1; c <= columns_; ++c) {
            std::optional<Cell> all;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const Cell cell = cellAt(c + dc, r + dr);
                    all = !all || *all == cell ? cell : Cell::Border;
                }
            around_[static_cast<std::size_t>(r + 1) * (columns_ + 2) + c + 1] = *all;
        }
}

RegionGrid::Cell RegionGrid::cellAt(int column, int row) const {
    if (column < 0 || column >= columns_ || row < 0 || row >= rows_)
        return Cell::Outside; // cells off the grid lie outside the outline's box
    return cells_[static_cast<std::size_t>(row) * columns_ + column];
}

int RegionGrid::bandOf(double latDeg) const {
    return clampIndex(latDeg - minLat_, kBandDeg, bands_);
}

bool RegionGrid::castRay(double lonDeg, double latDeg) const {
    const int band = bandOf(latDeg);
    const auto first = bandEdges_.begin() + bandStart_[band];
    const auto last = bandEdges_.begin() + bandStart_[band + 1];
    // Edges that end west of the point cannot cross a ray cast east from it.
    auto edge = std::ranges::lower_bound(first, last, lonDeg, {}, &Edge::maxLon);
    bool inside = false;
    for (; edge != last; ++edge)
        if ((edge->lat0 > latDeg) != (edge->lat1 > latDeg) &&
            lonDeg < edge->lon0 + (latDeg - edge->lat0) * edge->lonPerLat)
            inside = !inside;
    return inside;
}

bool RegionGrid::contains(double lonDeg, double latDeg) const {
    // Written so that NaN, which fails every comparison, lands outside.
    if (!(lonDeg >= minLon_ && lonDeg <= maxLon_ && latDeg >= minLat_ && latDeg <= maxLat_))
        return false;
    const int c = clampIndex(lonDeg - minLon_, kCellDeg, columns_);
    const int r = clampIndex(latDeg - minLat_, kCellDeg, rows_);
    if (const std::optional<bool> known =
            answerOf(cells_[static_cast<std::size_t>(r) * columns_ + c]))
        return *known;
    return castRay(lonDeg, latDeg);
}

const RegionGrid& gcj02Grid() {
    static const RegionGrid grid(gcj02::outlineVertices(), gcj02::outlineRings());
    return grid;
}

const RegionGrid& baiduGrid() {
    static const RegionGrid grid(baidu::outlineVertices(), baidu::outlineRings());
    return grid;
}

} // namespace corlune::geodesy
