#pragma once

#include <string_view>

namespace corlune {

/// True when `bytes` is well-formed UTF-8: no sequence cut off at the end, no missing or stray
/// continuation byte, no overlong form, no surrogate, nothing above U+10FFFF.
bool isWellFormedUtf8(std::string_view bytes) noexcept;

} // namespace corlune
