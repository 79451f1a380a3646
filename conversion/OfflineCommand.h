#pragma once

#include "Datum.h"

#include <expected>
#include <string>
#include <string_view>

namespace corlune {

/// The two output texts of a conversion, longitude first, each as "0.000000".
struct ConvertedTexts {
    std::string longitude;
    std::string latitude;
};

/// Why two texts gave no converted position.
struct TextConversionError {
    enum class Kind {
        NotANumber, // `text` is the first of the two texts that is no number
        Refused,    // `text` is the engine's message
    };
    Kind kind = Kind::NotANumber;
    std::string text;
};

/// The position in two texts (longitude first, each read by the same grammar as the service's
/// reply) converted from one system to another by the service model, each written with six
/// decimals. What "=>" without a key and the fields' "复制为 …" entries both do, in their own
/// words.
std::expected<ConvertedTexts, TextConversionError> convertTexts(std::string_view longitudeText,
                                                                std::string_view latitudeText,
                                                                geodesy::Datum from,
                                                                geodesy::Datum to);

/// Whether "=>" must convert in-process: the service refuses every request without a key, so a
/// key that is empty or only blanks means the formula, not the network.
bool usesOfflineFormula(std::string_view accessKey);

/// The conversion without the service: both texts read by the same grammar as the service's
/// reply (the longitude first), converted by the calibrated formula and written with six decimals.
/// Fails with the not-a-number message naming the first text that is no number, or with the
/// engine's message for a position outside the globe's ranges.
std::expected<ConvertedTexts, std::string> convertOffline(std::string_view longitudeText,
                                                          std::string_view latitudeText);

/// What the status line says after an offline conversion.
extern const char* const kOfflineFormulaNotice;

} // namespace corlune
