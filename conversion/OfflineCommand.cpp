#include "OfflineCommand.h"

#include "Datum.h"
#include "DecimalNumber.h"

#include <algorithm>

namespace corlune {

const char* const kOfflineFormulaNotice =
    "未设置访问密钥 AccessKey，已按离线公式换算；设置 AccessKey 后将使用百度坐标转换服务。";

bool usesOfflineFormula(std::string_view accessKey) {
    return std::all_of(accessKey.begin(), accessKey.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

std::expected<ConvertedTexts, std::string> convertOffline(std::string_view longitudeText,
                                                          std::string_view latitudeText) {
    const std::optional<long double> longitude = readDecimalNumber(longitudeText);
    if (!longitude)
        return std::unexpected(notANumberMessage(longitudeText));
    const std::optional<long double> latitude = readDecimalNumber(latitudeText);
    if (!latitude)
        return std::unexpected(notANumberMessage(latitudeText));

    const geodesy::DatumResult converted =
        geodesy::convert(geodesy::Datum::Wgs84, geodesy::Datum::Bd09, geodesy::Model::Service,
                         {static_cast<double>(*longitude), static_cast<double>(*latitude)});
    if (!converted)
        return std::unexpected(converted.error().message);
    return ConvertedTexts{formatSixDecimals(converted->x), formatSixDecimals(converted->y)};
}

} // namespace corlune
