// The one check of every setup file detection notices: the first byte picks the file's
// name (so its format), the rest is its text. Whatever the bytes, the check answers, the
// same way twice, and the comment blanking keeps every place where it was.
#include "fuzz_targets.hpp"
#include "setup/manifest_detail.hpp"

#include <zorvel/support/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace larkspan::fuzz {

int setup_file_check(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view k_names[] = {"package-lock.json",
                                                   "Cargo.toml",
                                                   ".nvmrc",
                                                   ".node-version",
                                                   "devcontainer.json",
                                                   "bun.lock",
                                                   "pnpm-lock.yaml",
                                                   "Cargo.lock",
                                                   "compose.yml",
                                                   "yarn.lock"};
    if (size == 0)
        return 0;
    const std::string_view name = k_names[data[0] % std::size(k_names)];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    namespace detail = zorvel::setup::detail;
    const auto first = detail::setup_file_problem(name, text);
    if (detail::setup_file_problem(name, text) != first)
        property_broken("a setup file's verdict changed between two reads of the same text");
    const std::string plain = detail::jsonc_as_json(text);
    if (plain.size() != text.size())
        property_broken("comment blanking changed the length of the text");
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((text[i] == '\n') != (plain[i] == '\n'))
            property_broken("comment blanking moved a line break");
    // Text without comments or trailing commas is left as it is.
    if (zorvel::json::check(text) && plain != text)
        property_broken("comment blanking changed text that is plain JSON");
    return 0;
}

} // namespace larkspan::fuzz
