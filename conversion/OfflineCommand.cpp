/*
 * Turns two texts into a converted position or a reason why there is none. convertTexts reads both
 * numbers, runs geodesy::convert with the service model and writes six decimals. convertOffline
 * fixes the systems to WGS-84 and BD-09 and folds the typed error into one message.
 * usesOfflineFormula decides from the key whether this path is taken at all.
 */
#include "OfflineCommand.h"

#include "Datum.h"
#include "DecimalNumber.h"

#include <algorithm>

namespace corlune {

const char* const kOfflineFormulaNotice =
    "未设置访问密钥 AccessKey，已按离线公式换算；设置 AccessKey 后将使用百度坐标转换服务。";

// An empty key passes too, because all_of over no characters is true, and a key of only spaces,
// tabs or line ends counts as absent.
bool usesOfflineFormula(std::string_view accessKey) {
    return std::all_of(accessKey.begin(), accessKey.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

std::expected<ConvertedTexts, TextConversionError> convertTexts(std::string_view longitudeText,
                                                                std::string_view latitudeText,
                                                                geodesy::Datum from,
                                                                geodesy::Datum to) {
    using Kind = TextConversionError::Kind;
    // The longitude is read first, so when neither text is a number the error names the
    // longitude's text.
    const std::optional<long double> longitude = readDecimalNumber(longitudeText);
    if (!longitude)
        return std::unexpected(TextConversionError{Kind::NotANumber, std::string(longitudeText)});
    const std::optional<long double> latitude = readDecimalNumber(latitudeText);
    if (!latitude)
        return std::unexpected(TextConversionError{Kind::NotANumber, std::string(latitudeText)});

    // The reader yields long double; both values are narrowed to double here before the engine
    // sees them.
    const geodesy::DatumResult converted =
        geodesy::convert(from, to, geodesy::Model::Service,
                         {static_cast<double>(*longitude), static_cast<double>(*latitude)});
    if (!converted)
        return std::unexpected(TextConversionError{Kind::Refused, converted.error().message});
    return ConvertedTexts{formatSixDecimals(converted->x), formatSixDecimals(converted->y)};
}

std::expected<ConvertedTexts, std::string> convertOffline(std::string_view longitudeText,
                                                          std::string_view latitudeText) {
    auto converted =
        convertTexts(longitudeText, latitudeText, geodesy::Datum::Wgs84, geodesy::Datum::Bd09);
    if (!converted)
        return std::unexpected(converted.error().kind == TextConversionError::Kind::NotANumber
                                   ? notANumberMessage(converted.error().text)
                                   : std::move(converted.error().text));
    return std::move(*converted);
}

} // namespace corlune
