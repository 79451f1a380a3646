#include "Report.h"

#include "NumberText.h"

#include <cstdio>

namespace corlune::cli {

namespace {

// One line on standard error. Whatever a message quotes has been escaped already; escaping the
// line again changes nothing of that and keeps a control byte that slipped in some other way (a
// file's name, say) off the terminal. Written by length, so a NUL cannot end it early.
void writeLine(const std::string& line) {
    const std::string shown = formats::escaped(line) + "\n";
    std::fwrite(shown.data(), 1, shown.size(), stderr);
}

} // namespace

bool Report::bad(const std::string& file, const formats::BadRecord& record) {
    ++bad_;
    if (shown_ && bad_ <= kShown)
        writeLine(file + ":" + std::to_string(record.line) + ": " + record.reason);
    return skipBad_;
}

void Report::error(const std::string& message) {
    if (!shown_)
        return;
    writeLine("corlune-convert: " + message);
}

void Report::warning(const std::string& file, const std::string& message) {
    if (!shown_)
        return;
    writeLine("warning: " + file + ": " + message);
}

void Report::note(const std::string& file, const std::string& message) {
    if (!shown_)
        return;
    writeLine("note: " + file + ": " + message);
}

void Report::summary(std::uint64_t written) const {
    if (!shown_ || !skipBad_ || bad_ == 0)
        return;
    std::fprintf(stderr, "corlune-convert: %llu bad record%s skipped%s; %llu record%s written\n",
                 static_cast<unsigned long long>(bad_), bad_ == 1 ? "" : "s",
                 bad_ > kShown ? " (the first 10 are shown above)" : "",
                 static_cast<unsigned long long>(written), written == 1 ? "" : "s");
}

} // namespace corlune::cli
