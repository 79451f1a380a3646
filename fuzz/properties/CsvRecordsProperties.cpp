#include "Csv.h"
#include "Properties.h"
#include "ShiftTransform.h"

namespace corlune::fuzz {
namespace {

std::string described(const formats::ConvertedText& result) {
    std::string text = "records " + std::to_string(result.records) + ", lines " +
                       std::to_string(result.lines) + ", text '" + result.text + "'";
    for (const auto& bad : result.bad)
        text += "; line " + std::to_string(bad.line) + ": " + bad.reason;
    return text;
}

} // namespace

std::optional<std::string> csvRecordsViolation(std::string_view input) {
    if (input.size() < 3)
        return std::nullopt;
    const char delimiter = (input[0] & 1) ? '\t' : ',';
    const std::size_t lon = static_cast<unsigned char>(input[1]) % 4;
    std::size_t lat = static_cast<unsigned char>(input[1]) / 4 % 4;
    if (lat == lon)
        lat = (lon + 1) % 4;
    const int precision = static_cast<unsigned char>(input[2]) % 18;
    const std::string_view text = input.substr(3);
    const formats::CsvColumns columns{lon, lat};
    formats::ConvertedText quick;
    formats::ConvertedText general;
    formats::convertCsvRecords(text, 1, delimiter, columns, formats::shift, {precision}, quick);
    formats::convertCsvRecordsOneByOne(text, 1, delimiter, columns, formats::shift, {precision},
                                       general);
    const std::string a = described(quick);
    const std::string b = described(general);
    if (a != b)
        return "the quick reader gives " + a + "\nthe general reader gives " + b;
    return std::nullopt;
}

} // namespace corlune::fuzz
