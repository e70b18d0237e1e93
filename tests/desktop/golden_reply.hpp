// A successful reply that the command goldens cannot pin (they run without a daemon), kept
// under tests/data/golden/desktop/<name>.json as its ordered JSON, with the command goldens'
// placeholders: times by "<volatile>", and each given folder or address by its own. So a field
// added, renamed or dropped, null against absent or a change of order shows by name in a diff;
// LARKSPAN_ACCEPT_GOLDEN=1 rewrites the file on purpose.
#pragma once

#include "fake_host.hpp"

#include <zorvel/support/json.hpp>
#include <zorvel/test/golden.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspan::desktop::test {

// Text that differs between runs (a temporary folder, a port) and the placeholder shown for it.
using GoldenMasks = std::vector<std::pair<std::string, std::string>>;

// tests/data/golden/desktop of this clone; defined beside the command goldens, the one object
// that is given the clone's path, so every other object compiles the same in any clone.
[[nodiscard]] const std::filesystem::path& desktop_golden_dir();

inline void expect_golden(std::string_view name, std::string_view reply_text, GoldenMasks masks) {
    namespace golden = zorvel::test::golden;
    const auto parsed = zorvel::json::parse_ordered(reply_text);
    if (!parsed) {
        ADD_FAILURE() << name << ": the reply is not JSON: " << reply_text;
        return;
    }
    // The longest first, so a folder inside another is not half replaced.
    std::ranges::stable_sort(
        masks, [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    auto normaliser = golden::default_normaliser();
    // Times the hosted fake stamps from the clock, beside the usual ones.
    for (const char* key : {"enrolled_at", "first_seen_at"})
        normaliser.keys.emplace(key, "<volatile>");
    // The machine's own architecture, as a device record reports it.
    normaliser.keys.emplace("arch", "<arch>");
    normaliser.texts = std::move(masks);
    const auto file = desktop_golden_dir() / (std::string(name) + ".json");
    const auto problem = golden::compare(file, golden::normalised(*parsed, normaliser));
    if (!problem.empty())
        ADD_FAILURE() << name << ": " << problem;
}

// Pins `reply`, a successful command's result parsed from `answer`: the golden reads the
// answer's own text, whose key order the parsed `reply` has lost.
inline void expect_golden(std::string_view name,
                          const Answers::Answer& answer,
                          const zorvel::json::Json& reply,
                          GoldenMasks masks) {
    ASSERT_TRUE(answer.ok) << name << ": " << answer.text;
    ASSERT_EQ(*zorvel::json::parse(answer.text), reply) << name << ": not the last answer";
    expect_golden(name, answer.text, std::move(masks));
}

} // namespace larkspan::desktop::test
