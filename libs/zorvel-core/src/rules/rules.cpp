#include "rules/rule_tables_detail.hpp"
#include "rules/rules_detail.hpp"

#include <zorvel/paths/names.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <system_error>

namespace zorvel::rules {
namespace detail {

Result<std::vector<std::string>> components_below(const std::filesystem::path& root,
                                                  const std::filesystem::path& path) {
    auto parts = [](const std::filesystem::path& p) {
        std::vector<std::string> out;
        for (const auto& part : p) {
            const std::string s = part.string();
            if (s.empty() || s == ".")
                continue;
            out.push_back(s);
        }
        return out;
    };
    const std::vector<std::string> root_parts = parts(root);
    std::vector<std::string> path_parts = parts(path);
    if (path_parts.size() < root_parts.size()
        || !std::equal(root_parts.begin(), root_parts.end(), path_parts.begin()))
        return fail(ZorvelError::path_outside_root(path, root));
    path_parts.erase(path_parts.begin(),
                     path_parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()));
    return path_parts;
}

std::string join_relative(const std::vector<std::string>& components) {
    if (components.empty())
        return ".";
    std::string out;
    for (const std::string& part : components) {
        if (!out.empty())
            out += '/';
        out += text::escaped_name(part);
    }
    return out;
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(), [text](std::string_view suffix) {
        return text.ends_with(suffix);
    });
}

bool is_env_template(std::string_view path) {
    const std::string_view name = path.substr(path.rfind('/') + 1);
    // The name's parts, split at `.`, `-` and `_`: an `env` part that something comes before
    // (`.env`, `prod.env`), a template word among the others, and no `local` at the end.
    bool env = false;
    bool template_word = false;
    std::string_view part;
    for (std::size_t start = 0, index = 0;; ++index) {
        const std::size_t end = name.find_first_of(".-_", start);
        part = name.substr(start, end == std::string_view::npos ? end : end - start);
        if (part == "example" || part == "sample" || part == "template" || part == "dist"
            || part == "defaults" || part == "tpl" || part == "tmpl" || part == "schema")
            template_word = true;
        if (index > 0 && part == "env")
            env = true;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return env && template_word && part != "local";
}

namespace {

bool ends_with_folded(std::string_view name, std::string_view lower_suffix) {
    if (name.size() <= lower_suffix.size())
        return false;
    // ASCII letters folded, every other byte as it is; asked of every name judged, so
    // nothing is allocated.
    const std::string_view tail = name.substr(name.size() - lower_suffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_suffix[i])
            return false;
    }
    return true;
}

// The word a file manager writes for a copy, in the languages it speaks (`.env copy`,
// `.env - Kopie`, `id_rsa copia 2`).
constexpr std::array<std::string_view, 15> k_copy_words{
    "copy",  "kopie", "copie", "copia", "kopia",  "kopio", "kopi", "kopya",
    "cópia", "kópia", "másolat", "копия", "コピー", "副本",  "복사본",
};

bool all_digits(std::string_view text) {
    return !text.empty()
           && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A copy's marker in parentheses, whatever it says (` (1)`, ` (copy)`, ` (another copy)`,
// ` (3rd copy)`, ` (Kopie)`): a short group without a folder or another parenthesis.
bool is_copy_group(std::string_view group) {
    return !group.empty() && group.size() <= 64
           && group.find_first_of("()/\\") == std::string_view::npos;
}

// One decoration taken off the end (or both ends) of a name; absent when there is none.
std::optional<std::string> strip_one_decoration(std::string_view name) {
    if (name.size() > 1 && name.ends_with('~'))
        return std::string(name.substr(0, name.size() - 1));
    if (name.size() > 2 && name.starts_with('#') && name.ends_with('#'))
        return std::string(name.substr(1, name.size() - 2));
    if (name.ends_with(')')) {
        const auto open = name.rfind(" (");
        if (open != std::string_view::npos && open > 0
            && is_copy_group(name.substr(open + 2, name.size() - open - 3)))
            return std::string(name.substr(0, open));
    }
    // The marker before an extension: `config (copy).json`, `id_rsa (2).pub`.
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && name[dot - 1] == ')'
        && name.substr(dot).find_first_of(" ()") == std::string_view::npos) {
        const auto stem = name.substr(0, dot);
        const auto open = stem.rfind(" (");
        if (open != std::string_view::npos && open > 0
            && is_copy_group(stem.substr(open + 2, stem.size() - open - 3)))
            return std::string(stem.substr(0, open)) + std::string(name.substr(dot));
    }
    for (const std::string_view suffix : {".bak", ".orig", ".old", ".save", ".swp", ".swo"}) {
        if (ends_with_folded(name, suffix))
            return std::string(name.substr(0, name.size() - suffix.size()));
    }
    // ` copy`, ` - Copy`, ` copy 2`, in any of the languages above.
    auto rest = name;
    const auto space = rest.rfind(' ');
    if (space != std::string_view::npos && all_digits(rest.substr(space + 1)))
        rest = rest.substr(0, space);
    for (const auto word : k_copy_words) {
        for (const std::string_view joint : {" - ", " "}) {
            // The joint and the word together, the joint's bytes as they stand.
            const std::size_t marker = joint.size() + word.size();
            if (rest.size() > marker && ends_with_folded(rest, word)
                && rest.substr(rest.size() - marker, joint.size()) == joint)
                return std::string(rest.substr(0, rest.size() - marker));
        }
    }
    return std::nullopt;
}

} // namespace

bool is_source_file(std::string_view path) {
    // Code and documents; data and config kinds (`.txt`, `.json`, `.yaml`, `.env`) are not.
    static constexpr std::array<std::string_view, 52> kinds{
        "go",  "rs",  "py",   "pyi",    "rb",  "js",    "jsx",   "mjs",  "cjs", "ts",  "tsx",
        "mts", "cts", "java", "kt",     "kts", "scala", "swift", "m",    "mm",  "c",   "cc",
        "cpp", "cxx", "h",    "hh",     "hpp", "hxx",   "cs",    "fs",   "php", "ex",  "exs",
        "erl", "clj", "dart", "lua",    "pl",  "pm",    "sh",    "bash", "zsh", "zig", "nim",
        "ml",  "hs",  "vue",  "svelte", "md",  "rst",   "adoc",  "sql",
    };
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const std::string kind = text::ascii_lower(name.substr(dot + 1));
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

std::vector<std::string> undecorated_paths(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string held;
    std::vector<std::string> out;
    // A few decorations at most stand on one name (`.env.bak~`).
    for (int round = 0; round < 8; ++round) {
        const auto stripped = strip_one_decoration(name);
        if (!stripped || stripped->empty())
            break;
        const bool swap = ends_with_folded(name, ".swp") || ends_with_folded(name, ".swo");
        held = *stripped;
        name = held;
        out.push_back(std::string(folder) + std::string(name));
        // Vim's swap file of `.env` is `..env.swp`, of `id_rsa` `.id_rsa.swp`.
        if (swap && name.size() > 1 && name.starts_with('.'))
            out.push_back(std::string(folder) + std::string(name.substr(1)));
    }
    return out;
}

} // namespace detail

std::string_view rule_decision_name(RuleDecision decision) {
    switch (decision) {
    case RuleDecision::Synced:
        return "synced";
    case RuleDecision::Ignored:
        return "ignored";
    case RuleDecision::LocalOnly:
        return "local_only";
    case RuleDecision::Included:
        return "included";
    case RuleDecision::Blocked:
        return "blocked";
    }
    return "synced";
}

std::optional<RuleDecision> rule_decision_from_name(std::string_view name) {
    for (RuleDecision d : {RuleDecision::Synced,
                           RuleDecision::Ignored,
                           RuleDecision::LocalOnly,
                           RuleDecision::Included,
                           RuleDecision::Blocked}) {
        if (rule_decision_name(d) == name)
            return d;
    }
    return std::nullopt;
}

std::string_view rule_source_name(RuleSource source) {
    switch (source) {
    case RuleSource::BuiltIn:
        return "built_in";
    case RuleSource::ZorvelIgnore:
        return "zorvel_ignore";
    case RuleSource::ZorvelLocal:
        return "zorvel_local";
    case RuleSource::ZorvelInclude:
        return "zorvel_include";
    case RuleSource::Safety:
        return "safety";
    }
    return "built_in";
}

std::string_view rule_source_display_name(RuleSource source) {
    switch (source) {
    case RuleSource::BuiltIn:
        return "BuiltIn";
    case RuleSource::ZorvelIgnore:
        return "ZorvelIgnore";
    case RuleSource::ZorvelLocal:
        return "ZorvelLocal";
    case RuleSource::ZorvelInclude:
        return "ZorvelInclude";
    case RuleSource::Safety:
        return "Safety";
    }
    return "BuiltIn";
}

namespace {

constexpr auto k_rule_match_fields =
    std::tuple{fields::field("pattern", &RuleMatch::pattern),
               fields::field("source", &RuleMatch::source, rule_source_name),
               fields::field("decision", &RuleMatch::decision, rule_decision_name),
               fields::field("reason", &RuleMatch::reason)};

constexpr auto k_rule_explanation_fields =
    std::tuple{fields::field("path", &RuleExplanation::path),
               fields::field("decision", &RuleExplanation::decision, rule_decision_name),
               fields::nested("matches", &RuleExplanation::matches, k_rule_match_fields),
               fields::field("warnings", &RuleExplanation::warnings)};

} // namespace

json::OrderedJson to_json(const RuleMatch& match) {
    return fields::write(match, k_rule_match_fields);
}

json::OrderedJson to_json(const RuleExplanation& explanation) {
    return fields::write(explanation, k_rule_explanation_fields);
}

namespace {

// The size threshold of a `size>` rule; absent when the text is not a plain number with
// an optional unit, so the rule then has no size condition.
std::optional<std::uint64_t> parse_size_threshold(std::string_view raw) {
    std::string t(text::trim(raw));
    for (char& c : t) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    std::uint64_t multiplier = 1;
    if (t.size() > 1) {
        if (t.ends_with("GB"))
            multiplier = 1073741824ULL;
        else if (t.ends_with("MB"))
            multiplier = 1048576ULL;
        else if (t.ends_with("KB"))
            multiplier = 1024ULL;
        if (multiplier != 1)
            t.resize(t.size() - 2);
    }
    std::string_view digits = text::trim(t);
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    // A threshold beyond the 64-bit range saturates: no file is larger than it.
    if (value > std::numeric_limits<std::uint64_t>::max() / multiplier)
        return std::numeric_limits<std::uint64_t>::max();
    return value * multiplier;
}

struct Split {
    std::string condition;
    std::string pattern;
};

// True unless every character of the pattern folds to itself and it holds no class, whose
// ranges folding widens.
bool pattern_changes_when_folded(std::string_view pattern) {
    std::size_t pos = 0;
    while (pos < pattern.size()) {
        const char32_t cp = text::decode_utf8(pattern, pos);
        if (cp == '[' || paths::fold_code_point(cp) != cp || paths::is_ignorable_code_point(cp))
            return true;
    }
    return false;
}

Split split_condition(std::string_view rest) {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos)
        return {std::string(rest), {}};
    return {std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

} // namespace

Result<CompiledRule> compile_rule(std::string_view line, RuleSource source, RuleDecision decision) {
    const std::string_view t = text::trim(line);
    CompiledRule rule;
    rule.source = source;
    rule.decision = decision;
    if (t.starts_with("local:")) {
        rule.pattern = std::string(text::trim(t.substr(6)));
        rule.source = RuleSource::ZorvelLocal;
        rule.decision = RuleDecision::LocalOnly;
    } else if (t.starts_with("block:")) {
        rule.pattern = std::string(text::trim(t.substr(6)));
        rule.source = RuleSource::Safety;
        rule.decision = RuleDecision::Blocked;
    } else if (t.starts_with("os:")) {
        Split s = split_condition(t.substr(3));
        rule.os = std::move(s.condition);
        rule.pattern = std::move(s.pattern);
    } else if (t.starts_with("machine:")) {
        Split s = split_condition(t.substr(8));
        rule.machine = std::move(s.condition);
        rule.pattern = std::move(s.pattern);
    } else if (t.starts_with("size>")) {
        Split s = split_condition(t.substr(5));
        rule.larger_than = parse_size_threshold(s.condition);
        rule.pattern = std::move(s.pattern);
    } else {
        rule.pattern = std::string(t);
    }

    std::string g(text::trim(rule.pattern));
    std::replace(g.begin(), g.end(), '\\', '/');
    // Each expansion is its own glob, so a comma or a brace group inside the pattern keeps
    // its own meaning instead of splitting an outer group.
    std::vector<std::string> expansions;
    if (g.ends_with('/')) {
        std::string p = g;
        while (p.ends_with('/'))
            p.pop_back();
        expansions = {p, p + "/**", "**/" + p, "**/" + p + "/**"};
    } else {
        expansions = {g, "**/" + g};
    }
    const bool keeps_local =
        rule.decision == RuleDecision::LocalOnly || rule.decision == RuleDecision::Blocked;
    rule.fold_changes_pattern = keeps_local && pattern_changes_when_folded(g);
    for (const std::string& text : expansions) {
        ZORVEL_TRY_ASSIGN(Glob glob, Glob::compile(text));
        rule.matcher.push_back(std::move(glob));
        // A pattern that folding leaves as it is compiles folded to the very same glob.
        if (keeps_local && rule.fold_changes_pattern) {
            ZORVEL_TRY_ASSIGN(Glob folded, Glob::compile(text, GlobCase::folded));
            rule.folded_matcher.push_back(std::move(folded));
        }
    }
    if (keeps_local && !rule.fold_changes_pattern)
        rule.folded_matcher = rule.matcher;
    return rule;
}

Result<std::vector<CompiledRule>>
compile_many(std::span<const std::string_view> lines, RuleSource source, RuleDecision decision) {
    std::vector<CompiledRule> out;
    out.reserve(lines.size());
    for (std::string_view line : lines) {
        ZORVEL_TRY_ASSIGN(CompiledRule rule, compile_rule(line, source, decision));
        out.push_back(std::move(rule));
    }
    return out;
}

Result<std::vector<CompiledRule>>
load_rule_file(const fs::path& file, RuleSource source, RuleDecision decision) {
    ZORVEL_TRY_ASSIGN(auto read, records::read_record_if_present(file));
    if (!read)
        return std::vector<CompiledRule>{};
    const std::string content = std::move(*read);
    std::vector<CompiledRule> out;
    std::size_t keyless_steps = 0;
    std::size_t start = 0;
    while (start <= content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string_view line(content.data() + start, end - start);
        if (line.ends_with('\r') && end < content.size())
            line.remove_suffix(1);
        const std::string_view trimmed = text::trim(line);
        if (!trimmed.empty() && !trimmed.starts_with('#')) {
            // Checked before compiling, so a huge file costs neither the time nor the memory.
            if (out.size() == k_max_rules_per_file)
                return fail(ZorvelError::io("rule file `" + file.filename().string()
                                            + "` has more than "
                                            + std::to_string(k_max_rules_per_file)
                                            + " rules; merge them into broader patterns"));
            ZORVEL_TRY_ASSIGN(CompiledRule rule, compile_rule(trimmed, source, decision));
            for (const auto* globs : {&rule.matcher, &rule.folded_matcher})
                for (const Glob* glob : CompiledRule::keyless_globs(*globs))
                    keyless_steps += glob->steps();
            if (keyless_steps > k_max_keyless_steps_per_file)
                return fail(ZorvelError::io(
                    "rule file `" + file.filename().string()
                    + "` has rules without literal text that check more than "
                    + std::to_string(k_max_keyless_steps_per_file)
                    + " wildcards and classes together; give them literal text (a name, a "
                      "folder or an extension) or merge them into broader patterns"));
            out.push_back(std::move(rule));
        }
        if (end == content.size())
            break;
        start = end + 1;
    }
    return out;
}

bool CompiledRule::conditions_hold(const RuleContext& context) const {
    if (os && *os != context.os)
        return false;
    if (machine
        && std::find(context.machines.begin(), context.machines.end(), *machine)
               == context.machines.end())
        return false;
    return !larger_than || (context.file_size && *context.file_size > *larger_than);
}

std::vector<const Glob*> CompiledRule::keyless_globs(const std::vector<Glob>& globs) {
    std::vector<const Glob*> out;
    for (const Glob& glob : globs) {
        if (glob.key().kind != GlobKey::Kind::None)
            continue;
        // `**/g` matches wherever `g` does (and below any folder too).
        const bool subsumed = std::any_of(globs.begin(), globs.end(), [&](const Glob& other) {
            return other.key().kind == GlobKey::Kind::None
                   && other.text().size() == glob.text().size() + 3
                   && other.text().starts_with("**/") && other.text().ends_with(glob.text());
        });
        if (!subsumed)
            out.push_back(&glob);
    }
    return out;
}

bool CompiledRule::matches_written(std::string_view path) const {
    return std::any_of(
        matcher.begin(), matcher.end(), [path](const Glob& g) { return g.matches(path); });
}

bool CompiledRule::matches_folded(std::string_view folded) const {
    return std::any_of(folded_matcher.begin(), folded_matcher.end(), [folded](const Glob& g) {
        return g.matches(folded);
    });
}

bool CompiledRule::applies(std::string_view path,
                           std::string_view folded,
                           const RuleContext& context) const {
    if (!conditions_hold(context))
        return false;
    if (matches_written(path))
        return true;
    // Unchanged globs on an unchanged path decide as the written ones just did.
    if (!fold_changes_pattern && folded == path)
        return false;
    return matches_folded(folded);
}

bool CompiledRule::applies(std::string_view path, const RuleContext& context) const {
    return applies(path, paths::fold_path(path), context);
}

std::optional<RuleMatch> first_match(std::span<const CompiledRule> rules,
                                     std::string_view path,
                                     const RuleContext& context) {
    const std::string folded = paths::fold_path(path);
    for (const CompiledRule& rule : rules) {
        if (rule.applies(path, folded, context)) {
            return RuleMatch{
                .pattern = rule.pattern,
                .source = rule.source,
                .decision = rule.decision,
                .reason = std::string(rule_source_display_name(rule.source)) + " rule matched",
            };
        }
    }
    return std::nullopt;
}

fs::path absolutize(const fs::path& root, const fs::path& path) {
    if (path.is_absolute())
        return path;
    return root / path;
}

Result<std::string> normalize_relative(const fs::path& root, const fs::path& path) {
    ZORVEL_TRY_ASSIGN(auto parts, detail::components_below(root, path));
    return detail::join_relative(parts);
}

Result<ZorvelRules> ZorvelRules::load(const fs::path& root) {
    ZorvelRules rules;
    rules.root = root;
    ZORVEL_TRY_ASSIGN(rules.safety,
                      compile_many(k_safety_table, RuleSource::Safety, RuleDecision::Blocked));
    ZORVEL_TRY_ASSIGN(
        rules.builtin,
        compile_many(k_builtin_ignore_table, RuleSource::BuiltIn, RuleDecision::Ignored));
    ZORVEL_TRY_ASSIGN(
        rules.local, compile_many(k_local_table, RuleSource::ZorvelLocal, RuleDecision::LocalOnly));
    ZORVEL_TRY_ASSIGN(
        auto own_local,
        load_rule_file(root / ".zorvellocal", RuleSource::ZorvelLocal, RuleDecision::LocalOnly));
    for (CompiledRule& rule : own_local)
        rules.local.push_back(std::move(rule));
    ZORVEL_TRY_ASSIGN(
        rules.include,
        load_rule_file(root / ".zorvelinclude", RuleSource::ZorvelInclude, RuleDecision::Included));
    ZORVEL_TRY_ASSIGN(
        rules.ignore,
        load_rule_file(root / ".zorvelignore", RuleSource::ZorvelIgnore, RuleDecision::Ignored));
    ZORVEL_TRY_ASSIGN(rules.credentials,
                      compile_many(k_credential_table, RuleSource::Safety, RuleDecision::Blocked));
    for (const auto& companion : k_companion_credentials) {
        ZORVEL_TRY_ASSIGN(auto rule,
                          compile_rule(companion.name, RuleSource::Safety, RuleDecision::Blocked));
        rules.credentials.push_back(std::move(rule));
    }
    auto tables = std::make_shared<RuleTables>();
    tables->lists = {detail::build_list_tables(rules.safety),
                     detail::build_list_tables(rules.local),
                     detail::build_list_tables(rules.include),
                     detail::build_list_tables(rules.credentials),
                     detail::build_list_tables(rules.ignore),
                     detail::build_list_tables(rules.builtin)};
    rules.tables = std::move(tables);
    return rules;
}

} // namespace zorvel::rules
