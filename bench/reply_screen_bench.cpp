// The last screen over a 4 MiB reply beside the compact dump of the same value, which every
// reply costs on its way out anyway (run build/bench/reply_screen_bench). Two shapes: a
// snapshot-like list of many small entries, and one long text such as a command's output.
// The screen is linear: within four times the dump, a few milliseconds on an idle machine.
#include "compare.hpp"

#include <zorvel/support/json.hpp>
#include <zorvel/support/reply_screen.hpp>

#include <cstdio>
#include <string>

namespace {

using zorvel::json::Json;

constexpr std::size_t k_reply_bytes = std::size_t{4} * 1024 * 1024;

// Entries as a snapshot report writes them, with a path under the root, a digest, a time and
// a reason in words, until the compact text holds 4 MiB.
Json many_entries() {
    Json entries = Json::array();
    std::size_t bytes = 0;
    for (std::size_t i = 0; bytes < k_reply_bytes; ++i) {
        Json entry = {
            {"path", "/srv/ws/apps/web/src/components/item_" + std::to_string(i) + ".tsx"},
            {"sha256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
            {"size", 1024 + i},
            {"decision", "synced"},
            {"modified_at", "2024-05-01T12:00:00Z"},
            {"reason", "no rule matched; the file takes part in sync"},
            {"secret_values_returned", false}};
        bytes += zorvel::json::dump_compact(entry).size() + 1;
        entries.push_back(std::move(entry));
    }
    return Json{{"entries", std::move(entries)}, {"root", "/srv/ws"}};
}

// One text of lines a build tool prints, 4 MiB long.
Json long_text() {
    std::string text;
    for (std::size_t i = 0; text.size() < k_reply_bytes; ++i)
        text += "compiling src/module_" + std::to_string(i)
                + ".rs (target/debug/deps) in 0.12s: ok, 3 warnings, see --explain E0599\n";
    return Json{{"output", std::move(text)}, {"exit_code", 0}};
}

// The reply is clean, so the screen leaves it as it was and each round screens it afresh.
bool run(const char* name, Json reply) {
    const auto paths = zorvel::secrets::workspace_reply_paths("/srv/ws");
    const auto [ours, peer] = larkspan::bench::best_seconds_in_turns(
        5,
        [&] { return !zorvel::secrets::screen_reply_value(reply, paths); },
        [&] { return !zorvel::json::dump_compact(reply).empty(); });
    std::printf(
        "%s: %.1f MB\n", name, static_cast<double>(zorvel::json::dump_compact(reply).size()) / 1e6);
    larkspan::bench::report(
        "secrets::screen_reply_value", ours, "json::dump_compact", peer, "ratio below 4");
    return ours / peer < 4.0;
}

} // namespace

int main() {
    const bool entries = run("many entries", many_entries());
    const bool text = run("one long text", long_text());
    return entries && text ? 0 : 1;
}
