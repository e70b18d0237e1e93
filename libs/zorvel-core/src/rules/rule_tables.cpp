#include "rules/rule_tables_detail.hpp"

#include <algorithm>

namespace zorvel::rules {

std::uint32_t KeyTrie::child(std::uint32_t node, char c) const {
    const auto& children = nodes_[node].children;
    const auto it =
        std::lower_bound(children.begin(), children.end(), c, [](const auto& entry, char x) {
            return static_cast<unsigned char>(entry.first) < static_cast<unsigned char>(x);
        });
    return it != children.end() && it->first == c ? it->second : 0;
}

void KeyTrie::insert(std::string_view key, std::uint32_t rule, bool reversed) {
    std::uint32_t node = 0;
    for (std::size_t k = 0; k < key.size(); ++k) {
        const char c = reversed ? key[key.size() - 1 - k] : key[k];
        std::uint32_t next = child(node, c);
        if (next == 0) {
            next = static_cast<std::uint32_t>(nodes_.size());
            nodes_.emplace_back();
            auto& children = nodes_[node].children;
            const auto at = std::lower_bound(
                children.begin(), children.end(), c, [](const auto& entry, char x) {
                    return static_cast<unsigned char>(entry.first) < static_cast<unsigned char>(x);
                });
            children.insert(at, {c, next});
        }
        node = next;
    }
    auto& rules = nodes_[node].rules;
    if (rules.empty() || rules.back() != rule)
        rules.push_back(rule);
}

void KeyTrie::collect_forward(std::string_view text, std::vector<std::uint32_t>& out) const {
    std::uint32_t node = 0;
    for (const char c : text) {
        node = child(node, c);
        if (node == 0)
            return;
        const auto& rules = nodes_[node].rules;
        out.insert(out.end(), rules.begin(), rules.end());
    }
}

void KeyTrie::collect_backward(std::string_view text, std::vector<std::uint32_t>& out) const {
    std::uint32_t node = 0;
    for (std::size_t k = text.size(); k > 0; --k) {
        node = child(node, text[k - 1]);
        if (node == 0)
            return;
        const auto& rules = nodes_[node].rules;
        out.insert(out.end(), rules.begin(), rules.end());
    }
}

namespace {

void collect_exact(const KeyTable& table, std::string_view text, std::vector<std::uint32_t>& out) {
    const auto it = table.rules.find(text);
    if (it != table.rules.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
}

} // namespace

void KeyIndex::collect(std::string_view path,
                       std::vector<std::uint32_t>& out,
                       std::vector<std::uint32_t>& matched) const {
    if (!keyless.empty()) {
        const std::vector<std::uint32_t> hits = keyless.matching(path);
        matched.insert(matched.end(), hits.begin(), hits.end());
    }
    if (!exact.rules.empty())
        collect_exact(exact, path, out);
    prefix.collect_forward(path, out);
    suffix.collect_backward(path, out);
    if (!component_start.empty()) {
        for (std::size_t start = 0; start < path.size();) {
            component_start.collect_forward(path.substr(start), out);
            const std::size_t slash = path.find('/', start);
            if (slash == std::string_view::npos)
                break;
            start = slash + 1;
        }
    }
}

namespace detail {

namespace {

void add_key(KeyTable& table, const std::string& text, std::uint32_t rule) {
    auto& list = table.rules[text];
    if (list.empty() || list.back() != rule)
        list.push_back(rule);
}

RuleMatch match_of(const CompiledRule& rule) {
    return RuleMatch{
        .pattern = rule.pattern,
        .source = rule.source,
        .decision = rule.decision,
        .reason = std::string(rule_source_display_name(rule.source)) + " rule matched",
    };
}

void add_keys(KeyIndex& index, const std::vector<Glob>& globs, std::uint32_t rule) {
    for (const Glob& glob : globs) {
        const GlobKey& key = glob.key();
        switch (key.kind) {
        case GlobKey::Kind::Exact:
            add_key(index.exact, key.text, rule);
            break;
        case GlobKey::Kind::Prefix:
            index.prefix.insert(key.text, rule, false);
            break;
        case GlobKey::Kind::Suffix:
            index.suffix.insert(key.text, rule, true);
            break;
        case GlobKey::Kind::ComponentStart:
            index.component_start.insert(key.text, rule, false);
            break;
        case GlobKey::Kind::None:
            break;
        }
    }
    for (const Glob* glob : CompiledRule::keyless_globs(globs))
        index.keyless.add(*glob, rule);
}

} // namespace

ListTables build_list_tables(std::span<const CompiledRule> rules) {
    ListTables out;
    out.data = rules.data();
    out.size = rules.size();
    for (std::uint32_t i = 0; i < rules.size(); ++i) {
        add_keys(out.written, rules[i].matcher, i);
        if (!rules[i].folded_matcher.empty())
            add_keys(out.folded, rules[i].folded_matcher, i);
        out.fold_changes_keys = out.fold_changes_keys || rules[i].fold_changes_pattern;
    }
    return out;
}

std::optional<RuleMatch> first_match_in(std::span<const CompiledRule> rules,
                                        const ListTables* tables,
                                        std::string_view path,
                                        std::string_view folded,
                                        const RuleContext& context) {
    if (tables == nullptr || tables->data != rules.data() || tables->size != rules.size())
        return first_match(rules, path, context);
    // Every rule that could match is among the candidates, in rule order: a rule whose
    // keyless glob matched needs only its conditions, any other `applies` decides.
    std::vector<std::uint32_t> candidates;
    std::vector<std::uint32_t> matched;
    tables->written.collect(path, candidates, matched);
    // A path that folds to itself finds through unchanged folded keys only what it found.
    if (tables->fold_changes_keys || folded != path)
        tables->folded.collect(folded, candidates, matched);
    std::sort(matched.begin(), matched.end());
    matched.erase(std::unique(matched.begin(), matched.end()), matched.end());
    candidates.insert(candidates.end(), matched.begin(), matched.end());
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (const std::uint32_t i : candidates) {
        const bool glob_matched = std::binary_search(matched.begin(), matched.end(), i);
        if (glob_matched ? rules[i].conditions_hold(context)
                         : rules[i].applies(path, folded, context))
            return match_of(rules[i]);
    }
    return std::nullopt;
}

} // namespace detail
} // namespace zorvel::rules
