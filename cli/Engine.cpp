/*
 * Builds the engine's point transform: it looks up both named systems, picks the model, and
 * returns a callable that converts a span of points in place with one batch call. Points the batch
 * cannot convert keep their input values and are reported as refusals, by index and reason. Also
 * chooses the default output precision, 2 decimals for a projected target and 6 otherwise.
 */
#include "Engine.h"

#include "Datum.h"
#include "NumberText.h"

#include <cmath>
#include <vector>

namespace corlune::cli {

namespace geo = corlune::geodesy;

namespace {

// Fixed to 6 decimals, then trailing zeros and a bare point are dropped, so 190.5 reads "190.5"
// and 200 reads "200".
std::string numberText(double v) {
    std::string s;
    formats::appendFixed(s, v, 6);
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

} // namespace

int defaultPrecision(const std::string& to) {
    const auto datum = geo::datumFromName(to);
    return datum && geo::isProjected(*datum) ? 2 : 6;
}

std::expected<formats::PointTransform, std::string> engineTransform(const EngineChoice& choice) {
    const auto from = geo::datumFromName(choice.from);
    const auto to = geo::datumFromName(choice.to);
    if (!from)
        return std::unexpected("unknown system " + formats::quoted(choice.from));
    if (!to)
        return std::unexpected("unknown system " + formats::quoted(choice.to));
    // Any model text other than "formula" selects the service model.
    const geo::Model model = choice.model == "formula" ? geo::Model::Formula : geo::Model::Service;
    // Range checks below apply only when the source is in degrees.
    const bool degrees = !geo::isProjected(*from);
    return formats::PointTransform([f = *from, t = *to, model,
                                    degrees](std::span<formats::Point> points,
                                             std::vector<formats::Refusal>& refused) {
        static_assert(sizeof(formats::Point) == sizeof(geo::Position));
        // Kept from call to call on each thread: fresh ones would be new pages every chunk.
        thread_local std::vector<geo::Position> in;
        thread_local std::vector<geo::Position> out;
        in.resize(points.size());
        out.resize(points.size());
        for (std::size_t i = 0; i < points.size(); ++i)
            in[i] = geo::Position{points[i].x, points[i].y};
        geo::convertBatch(f, t, model, in, out);
        for (std::size_t i = 0; i < points.size(); ++i) {
            const formats::Point p = points[i];
            if (degrees && !(p.x >= -180 && p.x <= 180)) {
                refused.push_back({i, "longitude " + numberText(p.x) + " is outside -180..180"});
                continue;
            }
            if (degrees && !(p.y >= -90 && p.y <= 90)) {
                refused.push_back({i, "latitude " + numberText(p.y) + " is outside -90..90"});
                continue;
            }
            // A NaN in the batch output marks a failed point; converting it alone recovers the
            // engine's own message, with a generic one if that single call succeeds.
            if (std::isnan(out[i].x) || std::isnan(out[i].y)) {
                const auto single = geo::convert(f, t, model, in[i]);
                refused.push_back({i, single ? std::string("refused by the datum engine")
                                             : single.error().message});
                continue;
            }
            points[i] = formats::Point{out[i].x, out[i].y};
        }
    });
}

} // namespace corlune::cli
