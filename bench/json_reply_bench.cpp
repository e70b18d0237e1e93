// The strict JSON parse of a large reply of many small objects beside the JSON library's
// own unchecked parse of the same text (run build/bench/json_reply_bench). The strict parse
// checks nesting and repeated keys on the way; it should stay linear, within a small factor
// of the library's.
#include "compare.hpp"

#include <zorvel/support/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    // 600,000 small objects, about 8 MB: a reply of the shape that once took minutes.
    std::size_t count = 600000;
    if (const char* env = std::getenv("LARKSPAN_BENCH_JSON_OBJECTS"))
        count = static_cast<std::size_t>(std::strtoull(env, nullptr, 10));
    std::string text = "{\"jobs\":[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ',';
        text += "{\"id\":" + std::to_string(i) + "}";
    }
    text += "]}";
    std::printf("reply of %zu objects, %.1f MB\n", count, static_cast<double>(text.size()) / 1e6);
    const auto [ours, peer] = larkspan::bench::best_seconds_in_turns(
        3,
        [&] {
            const auto parsed = zorvel::json::parse(text);
            return parsed.has_value() && parsed->at("jobs").size() == count;
        },
        [&] {
            const auto parsed = nlohmann::json::parse(text);
            return parsed.at("jobs").size() == count;
        });
    larkspan::bench::report("zorvel::json::parse (strict)",
                            ours,
                            "nlohmann::json::parse (unchecked)",
                            peer,
                            "ratio below 2");
    return ours / peer < 2.0 ? 0 : 1;
}
