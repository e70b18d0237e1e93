// The one name fold: how the file systems we plan for compare a name, and what a Windows or
// an Apple volume can hold as a name at all.
#include <zorvel/paths/names.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>

namespace zorvel::paths {
namespace {

constexpr auto k_npos = std::string_view::npos;

struct Range {
    char32_t first;
    char32_t last;
};

// Unicode's Default_Ignorable_Code_Point property.
constexpr std::array<Range, 17> k_ignorable = {{
    {0x00AD, 0x00AD},
    {0x034F, 0x034F},
    {0x061C, 0x061C},
    {0x115F, 0x1160},
    {0x17B4, 0x17B5},
    {0x180B, 0x180F},
    {0x200B, 0x200F},
    {0x202A, 0x202E},
    {0x2060, 0x206F},
    {0x3164, 0x3164},
    {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0},
    {0xFFF0, 0xFFF8},
    {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A},
    {0xE0000, 0xE0FFF},
}};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f');
}

// An 8.3 short name, `BASE~N` or `BASE~N.EXT`, as NTFS makes one for a long name.
struct ShortName {
    std::string_view base{};
    std::string_view digits{};
    std::string_view extension{};
};

std::optional<ShortName> short_name_shape(std::string_view name) {
    const auto tilde = name.rfind('~');
    if (tilde == k_npos || tilde == 0)
        return std::nullopt;
    ShortName out{.base = name.substr(0, tilde)};
    if (out.base.find('.') != k_npos)
        return std::nullopt;
    std::string_view rest = name.substr(tilde + 1);
    std::size_t count = 0;
    while (count < rest.size() && is_digit(rest[count]))
        ++count;
    if (count == 0)
        return std::nullopt;
    out.digits = rest.substr(0, count);
    rest.remove_prefix(count);
    if (!rest.empty()) {
        if (rest.front() != '.' || rest.size() < 2 || rest.size() > 4
            || rest.find('.', 1) != k_npos)
            return std::nullopt;
        out.extension = rest.substr(1);
    }
    if (out.base.size() + 1 + out.digits.size() > 8)
        return std::nullopt;
    return out;
}

// A reserved name and the stem NTFS builds its short names from (the long name without its
// leading dot). The `.env` family is reserved with any extension (`.env.local`).
struct ShortFormOf {
    std::string_view stem;
    std::string_view name;
    bool extensions;
};

constexpr std::array<ShortFormOf, 3> k_short_forms = {{
    {"git", ".git", false},
    {"zorvel", ".zorvel", false},
    {"env", ".env", true},
}};

// The reserved name a short name may stand for: the stem cut to what fits before `~N`
// (`GIT~1`, `ZORVE~10`, `ENVPRO~1.LOC` for `.env.production.local`), or the hashed form
// NTFS falls back to, the stem's first two letters and four hex digits (`GI1A2B~1`).
std::optional<std::string> reserved_short_form(const ShortName& name) {
    for (const auto& form : k_short_forms) {
        if (!name.extension.empty() && !form.extensions)
            continue;
        const std::size_t room = 7 - name.digits.size();
        const std::string_view kept = form.stem.substr(0, std::min(form.stem.size(), room));
        const bool cut = form.extensions && !name.extension.empty() ? name.base.starts_with(kept)
                                                                    : name.base == kept;
        const bool hashed = name.base.size() == 6 && name.base.starts_with(form.stem.substr(0, 2))
                            && std::all_of(name.base.begin() + 2, name.base.end(), is_hex);
        if (!cut && !hashed)
            continue;
        std::string out(form.name);
        if (!name.extension.empty()) {
            out.push_back('.');
            out.append(name.extension);
        }
        return out;
    }
    return std::nullopt;
}

// True when folding leaves each `/`-separated component of `text` as it is: ASCII without
// capitals, streams, short-name marks, `\` or a name that ends in a dot or a space.
bool plain_text(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || (c >= 'A' && c <= 'Z') || c == ':' || c == '~' || c == '\\')
            return false;
    }
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('/', start);
        const auto part = text.substr(start, end == k_npos ? k_npos : end - start);
        if (part != "." && part != ".." && (part.ends_with('.') || part.ends_with(' ')))
            return false;
        if (end == k_npos)
            return true;
        start = end + 1;
    }
}

// Characters a Windows name may hold: printable ASCII outside `<>:"/\|?*`, and every code
// point from U+00A0 up (the C1 controls below it are no name).
bool windows_name_character(char32_t cp) {
    if (cp >= 0xA0)
        return true;
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9'))
        return true;
    constexpr std::string_view k_punctuation = " !#$%&'()+,-.;=@[]^_`{}~";
    return cp < 0x80 && k_punctuation.find(static_cast<char>(cp)) != k_npos;
}

// The device a Windows name opens instead of a file: its part before the first dot, trailing
// spaces dropped, compared without case, superscript digits read as digits.
std::optional<std::string> windows_device(std::string_view component) {
    std::string base;
    std::size_t pos = 0;
    while (pos < component.size()) {
        char32_t cp = text::decode_utf8(component, pos);
        if (cp == '.')
            break;
        if (cp == 0xB9)
            cp = '1';
        else if (cp == 0xB2 || cp == 0xB3)
            cp = cp == 0xB2 ? '2' : '3';
        cp = fold_code_point(cp);
        if (cp >= 0x80)
            return std::nullopt;
        base.push_back(static_cast<char>(cp));
    }
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    constexpr std::array<std::string_view, 7> k_devices = {
        "con", "prn", "aux", "nul", "conin$", "conout$", "clock$"};
    const bool named = std::find(k_devices.begin(), k_devices.end(), base) != k_devices.end();
    const bool numbered = base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt"))
                          && is_digit(base[3]);
    if (!named && !numbered)
        return std::nullopt;
    std::transform(base.begin(), base.end(), base.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return base;
}

std::optional<std::string> windows_name_refusal(std::string_view component) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < component.size()) {
        const char32_t cp = text::decode_utf8(component, pos);
        if (cp == ':')
            return "holds `:`, which Windows reads as a drive or a stream";
        if (cp == '\\')
            return "holds `\\`, which Windows reads as a separator";
        if (!windows_name_character(cp))
            return "holds a character Windows does not allow in a name";
        units += cp > 0xFFFF ? 2 : 1;
    }
    if (units > 255)
        return "is longer than the 255 characters Windows allows in a name";
    if (component.ends_with('.') || component.ends_with(' '))
        return "ends in a dot or a space, which Windows drops";
    if (short_name_shape(component))
        return "has the form of an 8.3 short name, which may stand for another entry";
    if (const auto device = windows_device(component))
        return "is the Windows device name `" + *device + "`";
    return std::nullopt;
}

} // namespace

char32_t fold_code_point(char32_t cp) {
    if (cp >= 'A' && cp <= 'Z')
        return cp - 'A' + 'a';
    switch (cp) {
    case 0x0130: // dotted capital I: lower-cased to `i`
    case 0x0131: // dotless small i: upper-cased to `I`
        return 'i';
    case 0x017F: // long s: upper-cased to `S`, folded to `s`
        return 's';
    case 0x212A: // Kelvin sign: decomposed to `K`, folded to `k`
        return 'k';
    default:
        return cp;
    }
}

bool is_ignorable_code_point(char32_t cp) {
    return std::any_of(k_ignorable.begin(), k_ignorable.end(), [cp](const Range& range) {
        return cp >= range.first && cp <= range.last;
    });
}

std::string fold_name(std::string_view component) {
    // `.` and `..` are path syntax, not names.
    if (component == "." || component == ".." || plain_text(component))
        return std::string(component);
    std::string out;
    out.reserve(component.size());
    std::size_t pos = 0;
    while (pos < component.size()) {
        const char32_t cp = text::decode_utf8(component, pos);
        // No volume we plan for takes bytes that are not UTF-8 for a letter.
        if (cp == text::k_not_utf8)
            text::append_utf8(out, 0xFFFD);
        else if (!is_ignorable_code_point(cp))
            text::append_utf8(out, fold_code_point(cp));
    }
    if (const auto colon = out.find(':'); colon != std::string::npos)
        out.resize(colon);
    while (!out.empty() && (out.back() == '.' || out.back() == ' '))
        out.pop_back();
    if (const auto shape = short_name_shape(out))
        if (auto reserved = reserved_short_form(*shape))
            return std::move(*reserved);
    return out;
}

bool folds_to_itself(std::string_view path) {
    return plain_text(path);
}

std::string fold_path(std::string_view path) {
    if (plain_text(path))
        return std::string(path);
    std::string out;
    out.reserve(path.size());
    std::size_t start = 0;
    for (;;) {
        const auto end = path.find_first_of("/\\", start);
        out += fold_name(path.substr(start, end == k_npos ? k_npos : end - start));
        if (end == k_npos)
            break;
        out.push_back('/');
        start = end + 1;
    }
    return out;
}

std::optional<std::string_view> reserved_name_of(std::string_view component) {
    std::size_t start = 0;
    for (;;) {
        const auto end = component.find('\\', start);
        const auto folded =
            fold_name(component.substr(start, end == k_npos ? k_npos : end - start));
        for (const std::string_view name : {std::string_view(".git"), std::string_view(".zorvel")})
            if (folded == name)
                return name;
        if (end == k_npos)
            return std::nullopt;
        start = end + 1;
    }
}

std::optional<std::string> name_refusal(std::string_view component, NameSystem system) {
    if (system == NameSystem::posix)
        return std::nullopt;
    if (component.empty())
        return "is empty";
    if (!text::is_valid_utf8(component))
        return "is not valid UTF-8";
    if (system == NameSystem::apple)
        return std::nullopt;
    return windows_name_refusal(component);
}

} // namespace zorvel::paths
