// The name fold against models of the volumes we plan for, written apart from it: a component
// the fold calls ordinary never names `.git`, `.zorvel` or `.env` on any of them, and a name
// a Windows plan takes is one a Windows volume holds as itself.
#include "fuzz_targets.hpp"

#include <zorvel/paths/names.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <algorithm>
#include <array>
#include <cwctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <locale.h>

namespace larkspan::fuzz {

namespace {

using Key = std::vector<char32_t>;

locale_t utf8_locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return locale;
}

std::vector<char32_t> code_points(std::string_view name) {
    std::vector<char32_t> out;
    std::size_t pos = 0;
    while (pos < name.size()) {
        const char32_t cp = zorvel::text::decode_utf8(name, pos);
        out.push_back(cp == zorvel::text::k_not_utf8 ? 0xFFFD : cp);
    }
    return out;
}

char32_t upper(char32_t cp) {
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8_locale()));
}

char32_t lower(char32_t cp) {
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8_locale()));
}

// HFS+ and APFS: the code points HFS+ ignores are skipped, letters compared by case folding
// (the Kelvin sign's decomposition is `K`, which the case mapping gives too).
Key apple_key(std::string_view name) {
    Key out;
    for (const char32_t cp : code_points(name)) {
        const bool ignored = (cp >= 0x200C && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E)
                             || (cp >= 0x206A && cp <= 0x206F) || cp == 0xFEFF;
        if (!ignored)
            out.push_back(lower(upper(cp)));
    }
    return out;
}

// Win32 on NTFS: a stream cut at the first `:`, trailing dots and spaces dropped, letters
// compared upper-cased.
Key windows_key(std::string_view name) {
    Key cps = code_points(name);
    if (const auto colon = std::find(cps.begin(), cps.end(), U':'); colon != cps.end())
        cps.erase(colon, cps.end());
    while (!cps.empty() && (cps.back() == U'.' || cps.back() == U' '))
        cps.pop_back();
    for (char32_t& cp : cps)
        cp = upper(cp);
    return cps;
}

Key ascii_key(std::string_view text) {
    return Key(text.begin(), text.end());
}

bool all_hex(const Key& key, std::size_t from, std::size_t to) {
    return std::all_of(
        key.begin() + static_cast<std::ptrdiff_t>(from),
        key.begin() + static_cast<std::ptrdiff_t>(to),
        [](char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'F'); });
}

// The 8.3 names NTFS may give a long name without an extension: its stem cut to fit before
// `~N` in eight characters, or two of its letters, four hex digits and `~N`.
bool windows_short_name_of(const Key& key, std::string_view stem) {
    const auto tilde = std::find(key.begin(), key.end(), U'~');
    if (tilde == key.end() || key.size() > 8)
        return false;
    const auto base = static_cast<std::size_t>(tilde - key.begin());
    const std::size_t digits = key.size() - base - 1;
    // A short name keeps at least one character of its long name before the `~`.
    if (base == 0 || digits == 0
        || !std::all_of(tilde + 1, key.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; }))
        return false;
    const Key upper_stem = [&] {
        Key out;
        for (const char c : stem)
            out.push_back(static_cast<char32_t>(c - 'a' + 'A'));
        return out;
    }();
    const std::size_t kept = std::min(upper_stem.size(), 7 - digits);
    if (base == kept && std::equal(key.begin(), tilde, upper_stem.begin()))
        return true;
    return base == 6 && key[0] == upper_stem[0] && key[1] == upper_stem[1] && all_hex(key, 2, 6);
}

struct Reserved {
    std::string_view name;
    std::string_view stem;
};

constexpr std::array<Reserved, 2> k_reserved = {{{".git", "git"}, {".zorvel", "zorvel"}}};

bool windows_device(const Key& cps) {
    std::string base;
    for (char32_t cp : cps) {
        if (cp == U'.')
            break;
        if (cp == 0xB9 || cp == 0xB2 || cp == 0xB3)
            cp = cp == 0xB9 ? U'1' : (cp == 0xB2 ? U'2' : U'3');
        cp = upper(cp);
        if (cp >= 0x80)
            return false;
        base.push_back(static_cast<char>(cp));
    }
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (base == device)
            return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT"))
           && base[3] >= '0' && base[3] <= '9';
}

const zorvel::rules::ZorvelRules& built_in_rules() {
    static const zorvel::test::TempDir dir;
    static const auto rules = zorvel::rules::ZorvelRules::load(dir.path());
    if (!rules)
        property_broken("the built-in rules do not load");
    return *rules;
}

} // namespace

int name_fold(const std::uint8_t* data, std::size_t size) {
    if (utf8_locale() == locale_t{})
        return 0;
    // One component as every volume reads it: Windows also ends one at `\`.
    std::string_view name(reinterpret_cast<const char*>(data), size);
    name = name.substr(0, name.find_first_of("/\\"));

    const std::string folded = zorvel::paths::fold_name(name);
    if (zorvel::paths::fold_name(folded) != folded)
        property_broken("folding a folded name changes it");

    const auto reserved = zorvel::paths::reserved_name_of(name);
    for (const auto& [reserved_name, stem] : k_reserved) {
        const bool means = apple_key(name) == apple_key(reserved_name)
                           || windows_key(name) == windows_key(reserved_name)
                           || windows_short_name_of(windows_key(name), stem);
        if (means && reserved != reserved_name)
            property_broken("a name a volume reads as a reserved entry passes as ordinary");
    }
    // `.env` is the rules' to refuse: the safety table blocks every spelling of it.
    if (apple_key(name) == ascii_key(".env") || windows_key(name) == ascii_key(".ENV")
        || windows_short_name_of(windows_key(name), "env")) {
        const auto explained =
            built_in_rules().explain_relative(name, zorvel::rules::RuleContext::default_context());
        if (explained.decision != zorvel::rules::RuleDecision::Blocked)
            property_broken("a name a volume reads as `.env` is not blocked");
    }

    if (!zorvel::paths::name_refusal(name, zorvel::paths::NameSystem::windows)) {
        const Key cps = code_points(name);
        constexpr std::u32string_view k_forbidden = U"<>:\"/\\|?*";
        const bool bad_character = std::any_of(cps.begin(), cps.end(), [&](char32_t c) {
            return c < 0x20 || k_forbidden.find(c) != std::u32string_view::npos;
        });
        if (bad_character || name.empty() || name.ends_with('.') || name.ends_with(' ')
            || windows_key(name) !=
                   [&] {
                       Key upper_cps = cps;
                       for (char32_t& c : upper_cps)
                           c = upper(c);
                       return upper_cps;
                   }()
            || windows_device(cps)
            || std::any_of(k_reserved.begin(), k_reserved.end(), [&](const Reserved& r) {
                   return windows_short_name_of(windows_key(name), r.stem);
               }))
            property_broken("a Windows plan takes a name a Windows volume reads otherwise");
    }
    return 0;
}

} // namespace larkspan::fuzz
