#include "FuzzInput.h"

namespace corlune::fuzz {

std::vector<std::string_view> splitFields(std::string_view input, std::size_t count) {
    std::vector<std::string_view> fields;
    fields.reserve(count);
    while (fields.size() + 1 < count) {
        const std::size_t at = input.find(fieldSeparator);
        if (at == std::string_view::npos)
            break;
        fields.push_back(input.substr(0, at));
        input.remove_prefix(at + 1);
    }
    fields.push_back(input);
    fields.resize(count);
    return fields;
}

} // namespace corlune::fuzz
