// Names that mean the same entry: the one fold that decides whether a path component names a
// reserved entry on the file systems the system plans for (case-insensitive macOS and Windows
// volumes, HFS+, NTFS with short names and streams), and what a name must be to be planned
// for a Windows or an Apple volume.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::paths {

// The code point a case-insensitive file system we plan for compares `cp` as: ASCII letters
// lower-cased, and the few other code points that one of them takes for an ASCII letter (the
// Kelvin sign, the long s, the dotted capital and the dotless small i) given as that letter.
// Every other code point is compared as itself.
[[nodiscard]] char32_t fold_code_point(char32_t cp);

// The code points above ASCII that `fold_code_point` changes.
inline constexpr std::array<char32_t, 4> k_folded_to_ascii = {0x0130, 0x0131, 0x017F, 0x212A};

// True for the code points a name comparison skips: Unicode's default-ignorable set, which
// holds every code point HFS+ ignores (U+200C..U+200F, U+202A..U+202E, U+206A..U+206F,
// U+FEFF).
[[nodiscard]] bool is_ignorable_code_point(char32_t cp);

// The form under which the file systems we plan for compare one component: ignorable code
// points dropped, each code point folded (`fold_code_point`), an NTFS stream (`:` and what
// follows) cut, trailing dots and spaces cut, and an 8.3 short form of a reserved name
// (`GIT~1`, `ENV~1.LOC`, a hashed `GI1A2B~1`) given as that name. A sequence that is not
// UTF-8 becomes U+FFFD. Never fails; folding a folded name changes nothing.
[[nodiscard]] std::string fold_name(std::string_view component);

// `path` with every component folded, `\` read as a separator as Windows reads it, and `/`
// between the components.
[[nodiscard]] std::string fold_path(std::string_view path);

// True when `fold_path(path)` is `path` itself (plain lower-case ASCII names), found without
// building it.
[[nodiscard]] bool folds_to_itself(std::string_view path);

// The reserved entry `component` names on some file system we plan for: ".git" or
// ".zorvel" (where that counts is the caller's: `.git` at any depth, `.zorvel` at the top),
// compared through `fold_name`, each `\`-separated piece of it on its own. Nothing for any
// other name: `.github`, `.gitignore`, `git~1.txt` and `environment.ts` are ordinary.
[[nodiscard]] std::optional<std::string_view> reserved_name_of(std::string_view component);

// The file systems a native plan places names on.
enum class NameSystem {
    posix,   // names are bytes; only the reserved names are refused
    apple,   // names must be UTF-8
    windows, // Win32 names
};

// Why `system` cannot hold `component` as itself, as a lower-case clause ("holds `:`,
// which Windows reads as a drive or a stream"), or nothing when it can. A Windows name may
// hold only printable characters outside `<>:"/\|?*` (so no drive letter, stream or
// separator), must be UTF-8 of at most 255 UTF-16 units, must not end in a dot or a space,
// must not have the form of an 8.3 short name (`NAME~1`, which may stand for another entry)
// and must not be a device name (`CON`, `PRN`, `AUX`, `NUL`, `COM0`-`COM9`, `LPT0`-`LPT9`,
// their superscript-digit forms, `CONIN$`, `CONOUT$`, `CLOCK$`), with or without an extension.
[[nodiscard]] std::optional<std::string> name_refusal(std::string_view component,
                                                      NameSystem system);

} // namespace zorvel::paths
