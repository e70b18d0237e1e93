#include <zorvel/support/reply_screen.hpp>
#include <zorvel/support/secret_text.hpp>

#include <algorithm>
#include <array>
#include <system_error>
#include <unordered_map>

namespace zorvel::secrets {
namespace {

// Deeper than any reply of ours; a value nested past it is not walked but replaced.
constexpr std::size_t k_max_reply_depth = 256;

// Our own report members whose names are in the key-name class but whose strings are names
// of secrets, never their values (the env check's list of variables without a source).
constexpr std::array<std::string_view, 1> k_own_name_members{
    "unlinked_secrets",
};

bool holds_secret_values(std::string_view member) {
    return std::find(k_own_name_members.begin(), k_own_name_members.end(), member)
               == k_own_name_members.end()
           && is_secret_key_name(member);
}

// Only a text that holds one of these can name a local path.
bool may_hold_path(std::string_view text) {
    return std::any_of(
        text.begin(), text.end(), [](char c) { return c == '/' || c == '~' || c == '\\'; });
}

// Whether the screen would change a text, without building its screened form.
bool changes(std::string_view text, const text::PathScreen* paths) {
    return looks_like_secret(text)
           || (paths != nullptr && may_hold_path(text)
               && text::screened_local_paths(text, *paths).has_value());
}

struct NameHash {
    using is_transparent = void;

    std::size_t operator()(std::string_view name) const noexcept {
        return std::hash<std::string_view>{}(name);
    }
};

// What a member name is: whether its values are secrets, and whether the name itself
// would show a secret or a path.
struct NameVerdict {
    bool secret_values = false;
    bool screened = false;
};

// One walk: the path screen (none: paths stay), and what each member name was found to
// be, since a reply's lists repeat the same few names thousands of times.
struct Walk {
    const text::PathScreen* paths;
    std::unordered_map<std::string, NameVerdict, NameHash, std::equal_to<>> names{};

    NameVerdict name(std::string_view member) {
        if (const auto known = names.find(member); known != names.end())
            return known->second;
        const NameVerdict verdict{.secret_values = holds_secret_values(member),
                                  .screened = changes(member, paths)};
        if (names.size() < 4096)
            names.emplace(std::string(member), verdict);
        return verdict;
    }
};

void push_root_form(text::PathScreen& screen, std::string form) {
    while (form.size() > 1 && form.back() == '/')
        form.pop_back();
    if (form.empty()
        || std::find(screen.roots.begin(), screen.roots.end(), form) != screen.roots.end())
        return;
    screen.roots.push_back(std::move(form));
}

// A secret member's list is its own case: a boolean alone holds one bit, but a list of
// them spells a value.
enum class Under { member, secret_member, secret_list };

template <class J>
bool screen_value(J& value, Walk& walk, Under under, std::size_t depth);

template <class J>
bool screen_string(J& value, const text::PathScreen* paths, Under under) {
    const auto& text = value.template get_ref<const std::string&>();
    if (under != Under::member) {
        if (text.empty() || text == k_redacted)
            return false;
        value = std::string(k_redacted);
        return true;
    }
    if (looks_like_secret(text)) {
        value = std::string(k_redacted);
        return true;
    }
    if (paths == nullptr || !may_hold_path(text))
        return false;
    auto shown = text::screened_local_paths(text, *paths);
    if (!shown)
        return false;
    value = std::move(*shown);
    return true;
}

template <class J>
bool screen_object(J& value, Walk& walk, std::size_t depth) {
    bool changed = false;
    bool renamed = false;
    for (auto& item : value.items()) {
        const NameVerdict verdict = walk.name(item.key());
        changed |= screen_value(item.value(),
                                walk,
                                verdict.secret_values ? Under::secret_member : Under::member,
                                depth + 1);
        renamed = renamed || verdict.screened;
    }
    if (!renamed)
        return changed;
    // A member name that would show a secret or a path is rare: the object is rebuilt. Names
    // that screen alike are all kept, each after the first numbered (`[redacted] (2)`), so
    // the reply says that several members stood there and loses none of their values.
    J rebuilt = J::object();
    for (auto& item : value.items()) {
        auto name = walk.paths != nullptr           ? screened_text(item.key(), *walk.paths)
                    : looks_like_secret(item.key()) ? std::string(k_redacted)
                                                    : item.key();
        name = numbered_name(std::move(name),
                             [&](const std::string& n) { return rebuilt.contains(n); });
        rebuilt[std::move(name)] = std::move(item.value());
    }
    value = std::move(rebuilt);
    return true;
}

template <class J>
bool screen_value(J& value, Walk& walk, Under under, std::size_t depth) {
    if (depth > k_max_reply_depth) {
        value = std::string(k_redacted);
        return true;
    }
    switch (value.type()) {
    case J::value_t::string:
        return screen_string(value, walk.paths, under);
    case J::value_t::array: {
        bool changed = false;
        // The strings of a secret member's list are its values too.
        const Under items = under == Under::member ? under : Under::secret_list;
        for (auto& item : value)
            changed |= screen_value(item, walk, items, depth + 1);
        return changed;
    }
    case J::value_t::object:
        return screen_object(value, walk, depth);
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
    case J::value_t::number_float:
        // A PIN or a numeric key is a secret's value too.
        if (under == Under::member)
            return false;
        value = std::string(k_redacted);
        return true;
    case J::value_t::boolean:
        // A boolean alone holds no secret and the disclosure flags (`secret_values_returned:
        // false`) read as they were; in a secret member's list it is a bit of a value.
        if (under != Under::secret_list)
            return false;
        value = std::string(k_redacted);
        return true;
    default:
        return false;
    }
}

} // namespace

text::PathScreen workspace_reply_paths(const std::filesystem::path& root) {
    text::PathScreen screen{
        .roots = {}, .relative_to_root = false, .existing_top_folders_only = true};
    if (root.empty())
        return screen;
    std::error_code ec;
    push_root_form(screen, root.lexically_normal().string());
    if (const auto absolute = std::filesystem::absolute(root, ec); !ec)
        push_root_form(screen, absolute.lexically_normal().string());
    if (const auto canonical = std::filesystem::canonical(root, ec); !ec)
        push_root_form(screen, canonical.string());
    return screen;
}

std::string screened_text(std::string_view text, const text::PathScreen& paths) {
    if (looks_like_secret(text))
        return std::string(k_redacted);
    if (!may_hold_path(text))
        return std::string(text);
    return text::screen_local_paths(text, paths);
}

std::string numbered_name(std::string name, const std::function<bool(const std::string&)>& taken) {
    if (!taken(name))
        return name;
    std::size_t n = 2;
    while (taken(name + " (" + std::to_string(n) + ")"))
        ++n;
    return name + " (" + std::to_string(n) + ")";
}

std::optional<std::string> echoed_text(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    return screened_text(*text, {});
}

bool screen_reply_value(json::Json& value, const text::PathScreen& paths) {
    Walk walk{.paths = &paths};
    return screen_value(value, walk, Under::member, 0);
}

bool screen_reply_value(json::OrderedJson& value, const text::PathScreen* paths) {
    Walk walk{.paths = paths};
    return screen_value(value, walk, Under::member, 0);
}

} // namespace zorvel::secrets
