#pragma once

#include "Csv.h"
#include "GeoconvBatch.h"
#include "PointTransform.h"

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corlune::cli {

// The key from CORLUNE_AK, else the settings file's AccessKey; the host from its GeoconvHost
// (see OnlineSettings).
std::expected<OnlineSettings, std::string> readOnlineSettings();

// The service's answers for the positions of whole inputs, each position asked once however
// often it comes and however many passes read it: a first pass gives every position to
// collector(), which leaves it as it is; ask() sends them through the converter, 100 a request
// in the order they first came; the passes that write take them from answers(). A position the
// service did not answer (it stopped the run before) is refused with kStopReason, so the
// answered ones are always the positions before the first unanswered one in the inputs' order.
class OnlineAnswers {
public:
    explicit OnlineAnswers(OnlineConverter& converter);
    ~OnlineAnswers();
    OnlineAnswers(const OnlineAnswers&) = delete;
    OnlineAnswers& operator=(const OnlineAnswers&) = delete;

    // May be called from several threads; the order of first sight is the order asked.
    formats::PointTransform collector();
    // False when the service stopped the run (the converter says why); what it answered is kept.
    // `asked` hears after each request how many positions have their answer.
    bool ask(const std::function<void(std::size_t answered)>& asked);
    // Only after ask(); may be called from several threads.
    formats::PointTransform answers() const;

    std::size_t positions() const; // distinct positions collected
    std::size_t answered() const;

private:
    struct Table;
    OnlineConverter& converter_;
    std::shared_ptr<Table> table_;
};

// Online, a chunk of lines converted by `convert` with answers(): where a line's position was
// left unanswered, only the lines before it are kept (converted again alone), that line is
// the chunk's last, a bad record with kStopReason that stops the run; the lines after it, even
// those without a position, would stand after a gap in the output.
void keepBeforeUnanswered(
    std::string_view text, formats::ConvertedText& result,
    const std::function<void(std::string_view text, formats::ConvertedText& result)>& convert);

} // namespace corlune::cli
