// The last screen: every reply, error and page text passes it on its way out, after the
// tools' own screens, so what they missed never leaves: values under secret-named members,
// secret-looking text and local paths outside the workspace.
#pragma once

#include <zorvel/support/json.hpp>
#include <zorvel/support/path_screen.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::secrets {

inline constexpr std::string_view k_redacted = "[redacted]";

// The path screen of a workspace's replies: the root as given and as resolved (without a
// trailing slash) and everything under it stay as written; any other local path becomes
// `[local path]`. A `/top/...` path counts only when its top folder exists here, so routes
// and pointers (`/v1/jobs`, `/entries`) stay.
[[nodiscard]] text::PathScreen workspace_reply_paths(const std::filesystem::path& root);

// One text as the last screen leaves it: `[redacted]` when it looks like a secret, else the
// text with local paths outside the screen's roots replaced.
[[nodiscard]] std::string screened_text(std::string_view text, const text::PathScreen& paths);

// A caller's text as a report echoes it back (a filter, a name it asked for): through
// `screened_text` with no workspace paths, nothing when absent.
[[nodiscard]] std::optional<std::string> echoed_text(const std::optional<std::string>& text);

// A member name as a screened object keeps it when another name screened to the same text
// (`taken`): `name (2)`, `name (3)`, ... the first free, so no member is lost and the reply
// says that several stood there.
[[nodiscard]] std::string numbered_name(std::string name,
                                        const std::function<bool(const std::string&)>& taken);

// The last screen over one reply value, in place, in one walk: a string or a number under a
// member of the key-name class (directly or in its arrays) becomes `[redacted]`, every other
// string and every member name passes `screened_text` (names that screen alike are all kept,
// numbered: `[redacted] (2)`, see `numbered_name`); a boolean in a secret member's list
// becomes `[redacted]` too (a list of bits spells a value); other booleans, other numbers
// and null stay, so the disclosure flags (`secret_values_returned: false`) read as they were. A
// value nested deeper than any reply of ours is replaced whole. True when anything changed.
bool screen_reply_value(json::Json& value, const text::PathScreen& paths);
// The same for a value in declared order (the desktop's replies), which keeps its order;
// without a path screen (null) paths stay, for a reply whose purpose is to name a folder of
// this machine (the workspace a person picks).
bool screen_reply_value(json::OrderedJson& value, const text::PathScreen* paths);

} // namespace zorvel::secrets
