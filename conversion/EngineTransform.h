#pragma once

#include "Datum.h"
#include "PointTransform.h"

#include <expected>
#include <string>

namespace corlune {

struct EngineChoice {
    std::string from;
    std::string to;
    std::string model;
};

// The offline datum engine as a transform of file positions, for the converter and the window
// alike. The positions the engine refuses (outside the input system's range among them) are
// refusals with the engine's reason.
std::expected<formats::PointTransform, std::string> engineTransform(const EngineChoice& choice);
// The same for systems already read (the converter's options).
formats::PointTransform engineTransform(geodesy::Datum from, geodesy::Datum to,
                                        geodesy::Model model);

// Digits after the point that the output system needs by default: 6 for degrees, 2 for metres.
int defaultPrecision(const std::string& to);
int defaultPrecision(geodesy::Datum to);

} // namespace corlune
