#include "EngineTransform.h"

#include "Datum.h"
#include "NumberText.h"

#include <vector>

namespace corlune {

namespace geo = corlune::geodesy;

int defaultPrecision(const std::string& to) {
    const auto datum = geo::datumFromName(to);
    return datum ? defaultPrecision(*datum) : 6;
}

int defaultPrecision(geo::Datum to) {
    return geo::isProjected(to) ? 2 : 6;
}

std::expected<formats::PointTransform, std::string> engineTransform(const EngineChoice& choice) {
    const auto from = geo::datumFromName(choice.from);
    const auto to = geo::datumFromName(choice.to);
    if (!from)
        return std::unexpected("unknown system " + formats::quoted(choice.from));
    if (!to)
        return std::unexpected("unknown system " + formats::quoted(choice.to));
    const geo::Model model = choice.model == "formula" ? geo::Model::Formula : geo::Model::Service;
    return engineTransform(*from, *to, model);
}

formats::PointTransform engineTransform(geo::Datum from, geo::Datum to, geo::Model model) {
    return formats::PointTransform(
        [f = from, t = to, model](std::span<formats::Point> points,
                                  std::vector<formats::Refusal>& refused) {
            static_assert(sizeof(formats::Point) == sizeof(geo::Position));
            // Kept from call to call on each thread: fresh ones would be new pages every chunk.
            thread_local std::vector<geo::Position> in;
            thread_local std::vector<geo::Position> out;
            in.resize(points.size());
            out.resize(points.size());
            for (std::size_t i = 0; i < points.size(); ++i)
                in[i] = geo::Position{points[i].x, points[i].y};
            std::vector<geo::BatchRefusal> refusals = geo::convertBatch(f, t, model, in, out);
            auto next = refusals.begin();
            for (std::size_t i = 0; i < points.size(); ++i) {
                if (next != refusals.end() && next->index == i) {
                    refused.push_back({i, std::move(next->error.message)});
                    ++next;
                    continue;
                }
                points[i] = formats::Point{out[i].x, out[i].y};
            }
        });
}

} // namespace corlune
