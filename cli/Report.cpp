#include "Report.h"

#include <cstdio>

namespace corlune::cli {

bool Report::bad(const std::string& file, const formats::BadRecord& record) {
    ++bad_;
    if (bad_ <= kShown)
        std::fprintf(stderr, "%s:%llu: %s\n", file.c_str(),
                     static_cast<unsigned long long>(record.line), record.reason.c_str());
    return skipBad_;
}

void Report::error(const std::string& message) {
    std::fprintf(stderr, "corlune-convert: %s\n", message.c_str());
}

void Report::summary(std::uint64_t written) const {
    if (!skipBad_ || bad_ == 0)
        return;
    std::fprintf(stderr, "corlune-convert: %llu bad record%s skipped%s; %llu record%s written\n",
                 static_cast<unsigned long long>(bad_), bad_ == 1 ? "" : "s",
                 bad_ > kShown ? " (the first 10 are shown above)" : "",
                 static_cast<unsigned long long>(written), written == 1 ? "" : "s");
}

} // namespace corlune::cli
