#include "LineFramer.h"

namespace corlune::feed {

void LineFramer::push(std::string_view bytes, const std::function<void(std::string_view)>& onLine) {
    while (!bytes.empty()) {
        const auto newline = bytes.find('\n');
        const auto piece = bytes.substr(0, newline);
        if (!discarding_) {
            if (partial_.size() + piece.size() > maxLineBytes_) {
                discarding_ = true;
                ++overlong_;
                partial_.clear();
            } else {
                partial_.append(piece);
            }
        }
        if (newline == std::string_view::npos)
            return;
        if (!discarding_) {
            std::string_view line = partial_;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            onLine(line);
        }
        partial_.clear();
        discarding_ = false;
        bytes.remove_prefix(newline + 1);
    }
}

void LineFramer::reset() {
    partial_.clear();
    discarding_ = false;
}

} // namespace corlune::feed
