#pragma once

#include <string_view>
#include <vector>

namespace corlune::fuzz {

/// Byte that separates the fields of a fuzz input holding several texts. It never occurs in
/// UTF-8, and every text the tool hands to the builders comes from a QString as UTF-8.
inline constexpr char fieldSeparator = '\xFF';

/// The first `count` fields of `input`: missing ones are empty, and the last one keeps any further
/// separators.
std::vector<std::string_view> splitFields(std::string_view input, std::size_t count);

} // namespace corlune::fuzz
