// This user's own key on this machine, kept outside every workspace: what Larkspan writes
// as the person's carries its MAC, so a file that came with a folder can be told apart.
#pragma once

#include <zorvel/error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvel::machine_key {

// The user's state folder: `$XDG_STATE_HOME/larkspan` when that is absolute, else
// `$HOME/.local/state/larkspan`; absent when neither names an absolute folder.
[[nodiscard]] std::optional<std::filesystem::path> user_state_folder();

// The hex HMAC-SHA256 of `message` under this user's key, for `purpose` (a fixed word that
// keeps one kind of MAC from standing for another). The key (folder 0700, file 0600) is
// made on first need; `Io` when it cannot be made or read, or is not this user's alone.
[[nodiscard]] Result<std::string> mac(std::string_view purpose, std::string_view message);

// True when `mac_hex` is that MAC. A missing or unreadable key vouches for nothing, and
// no key is made to check. Prefer `check`, which tells a key problem from a wrong MAC.
[[nodiscard]] bool
verify(std::string_view purpose, std::string_view message, std::string_view mac_hex);

// Where this user's key lives: `<home>/.local/state/larkspan/machine.key`, the home being
// `$HOME` when absolute, else the passwd entry's. No other variable moves it, so a desktop
// session and a terminal of one person find the same key.
[[nodiscard]] std::optional<std::filesystem::path> key_path();

// Whether this user has a key at all (a sound one, at `key_path()` or an earlier launch's
// place). `Io` in plain words when a key file is there but unusable.
[[nodiscard]] Result<bool> key_exists();

// Whether `mac_hex` is the MAC of `message` under this user's key, or under a key an
// earlier launch of this user made in its own state folder (`$XDG_STATE_HOME/larkspan`).
// No key is made to check. A key file that cannot be read, is a folder, is not this user's
// or is readable by others is an `Io` error naming the file and the fix, never a "no".
[[nodiscard]] Result<bool>
check(std::string_view purpose, std::string_view message, std::string_view mac_hex);

// SipHash-2-4 of `bytes` under the 16-byte `key`: a keyed short-input PRF.
[[nodiscard]] std::uint64_t siphash24(std::span<const std::uint8_t, 16> key,
                                      std::string_view bytes);

// A 128-bit keyed tag (hex) of `message` for `purpose` under this user's key, made without
// libcrypto, for a check on a path that must stay quick (a cache a new process trusts
// only when this machine wrote it). Made and found as `mac`'s key is.
[[nodiscard]] Result<std::string> quick_mac(std::string_view purpose, std::string_view message);

// Whether `mac_hex` is that tag; a missing or unusable key vouches for nothing and none is made.
[[nodiscard]] bool
quick_verify(std::string_view purpose, std::string_view message, std::string_view mac_hex);

} // namespace zorvel::machine_key
