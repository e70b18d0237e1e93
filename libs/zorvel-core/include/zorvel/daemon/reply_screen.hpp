// The one screen of a daemon reply, run once on the parsed reply before either program reads
// it: texts bounded, control characters and paths outside the workspace handled as the
// caller asks, every string or number under a secret-named member (the key-name class, at
// any depth; a boolean only inside a list or object there) made `[redacted]`, member names
// that screen alike all kept (numbered), and what a caller must refuse reported: a
// secret-looking text, a disclosure flag held true, a member no reply may carry.
#pragma once

#include <zorvel/daemon/reply.hpp>
#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvel::daemon {

// Each text of a reply (member names included) is cut to this many bytes before any test
// reads it, so one huge value costs no more than a short one.
inline constexpr std::size_t k_max_reply_text_bytes = 4096;

// The screened reply, its texts and a two-byte share per value, stays within the bound of
// the reply on the wire, so cuts and replacements never let it grow past what was read.
inline constexpr std::size_t k_max_screened_reply_bytes =
    static_cast<std::size_t>(k_max_daemon_reply_bytes);

inline constexpr std::string_view k_redacted_value = "[redacted]";

// Whether control characters (ESC, BEL, CR, LF, C1, ...) are dropped, or kept for a reader's
// own check, which refuses a field that holds one.
enum class ReplyControls { drop, keep };

struct ReplyScreen {
    // Absolute local paths outside this root become `[local path]` (the agent's view); none
    // keeps them (the desktop's page belongs to this machine's user).
    std::optional<std::filesystem::path> root{};
    ReplyControls controls = ReplyControls::keep;
    // Disclosure flags the caller's record reads true on purpose (a bootstrap job's
    // `runs_local_commands`), compared with ASCII case folded; any other held true is found.
    std::span<const std::string_view> may_hold_true{};
};

// What the walk found and left for the caller to refuse in its own words.
struct ReplyFindings {
    bool secret_text = false;     // a string or member name looked like a secret
    bool disclosure = false;      // a disclosure flag held true the caller did not expect
    bool withheld_member = false; // a member no reply may carry
    std::uint64_t redacted = 0;   // values made `[redacted]` under secret-named members

    bool operator==(const ReplyFindings&) const = default;
};

// Walks the reply once (see the header's opening). Fails `daemon_reply_too_large` ("response
// was larger than 16 MiB"), the reply partly screened, when it passes the bound.
[[nodiscard]] Result<ReplyFindings> screen_daemon_reply(json::Json& reply,
                                                        const ReplyScreen& screen);

// The same walk over a reply read in the daemon's member order, which it keeps.
[[nodiscard]] Result<ReplyFindings> screen_daemon_reply(json::OrderedJson& reply,
                                                        const ReplyScreen& screen);

// One text as the walk leaves it (cut, controls, paths); no secret test.
[[nodiscard]] std::string screen_reply_text(std::string_view text, const ReplyScreen& screen);

// The peer's own words about why it refused a request are kept to this many bytes.
inline constexpr std::size_t k_max_refusal_words_bytes = 300;

// The words a refused reply gives for itself: the `error` member of a JSON object (a text,
// or an object's `message`), else its `message`; every character outside the shown-as-is list
// written `⟨U+XXXX⟩` (`text::visible_text`), cut to `k_max_refusal_words_bytes`, and
// `[redacted]` when they look secret. None when the body
// says nothing usable (not JSON, no such member, blank).
[[nodiscard]] std::optional<std::string> refusal_words(std::string_view body);

// A member by which a reply says it disclosed something when it holds true
// (`secret_values_returned`, `capability_issued`, ...), compared with ASCII case folded.
[[nodiscard]] bool is_disclosure_flag(std::string_view name);

// The same for a free-form value no record declares (a job's result, its progress detail):
// the set above, or any name of its form (`*_returned`, `*_accepted`, `*_sent`, ASCII case
// folded), so a flag the daemon adds later (`stdout_returned`) is one too.
[[nodiscard]] bool is_disclosure_form(std::string_view name);

// A member no reply may carry whatever it holds (`endpoint`, `presigned_url`,
// `file_contents`, ...), compared with ASCII case folded.
[[nodiscard]] bool is_withheld_member(std::string_view name);

// A member whose string values are secrets: the core's key-name class.
[[nodiscard]] bool is_secret_member(std::string_view name);

// The one secret test as a reply is read: token prefixes in any case.
[[nodiscard]] bool reply_text_looks_secret(std::string_view text);

// Secret-looking, or a bearer credential or a signed URL's signature, which relayed feeds
// must never pass on.
[[nodiscard]] bool reply_text_is_sensitive(std::string_view text);

} // namespace zorvel::daemon
