#include "TextEncoding.h"

#include "NumberText.h"

#include <cerrno>
#include <iconv.h>

namespace corlune::formats {

namespace {

// glibc's converter, closed with its owner.
class Converter {
public:
    Converter(const char* to, const char* from)
        : cd_(::iconv_open(to, from)) {}
    ~Converter() {
        if (valid())
            ::iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // The whole of `text` converted, or nothing at the first sequence it cannot convert.
    std::optional<std::string> convert(std::string_view text) {
        std::string out;
        char* in = const_cast<char*>(text.data()); // iconv's signature; it does not write there
        std::size_t inLeft = text.size();
        char buffer[4096];
        while (inLeft > 0) {
            char* to = buffer;
            std::size_t toLeft = sizeof buffer;
            const std::size_t done = ::iconv(cd_, &in, &inLeft, &to, &toLeft);
            out.append(buffer, static_cast<std::size_t>(to - buffer));
            if (done == static_cast<std::size_t>(-1) && errno != E2BIG)
                return std::nullopt; // EILSEQ, or EINVAL: the text ends inside a character
        }
        return out;
    }

private:
    iconv_t cd_;
};

} // namespace

std::optional<std::string> gb18030ToUtf8(std::string_view text) {
    Converter converter("UTF-8", "GB18030");
    if (!converter.valid())
        return std::nullopt;
    return converter.convert(text);
}

TextEncoding guessEncoding(std::string_view text) {
    if (isUtf8(text))
        return TextEncoding::Utf8;
    return gb18030ToUtf8(text) ? TextEncoding::Gb18030 : TextEncoding::Utf8;
}

} // namespace corlune::formats
