#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corlune::formats {

// The encodings a CSV's text may come in. Excel in China saves "CSV" in the national encoding
// GB 18030 (of which GBK and GB 2312 are parts). Its bytes are read as they are: every byte of a
// delimiter, a quote and a line break is the ASCII one, never part of a Chinese character, so
// only names (a header) need to be read through the encoding.
enum class TextEncoding { Utf8, Gb18030 };

// `text` in UTF-8, read as GB 18030; nothing when it holds a byte sequence that GB 18030 has not.
std::optional<std::string> gb18030ToUtf8(std::string_view text);

// The encoding of a text that is not said: UTF-8 when it is well-formed UTF-8 (ASCII is), else
// GB 18030 when it reads as that, else UTF-8 (a message then shows its stray bytes escaped).
TextEncoding guessEncoding(std::string_view text);

} // namespace corlune::formats
