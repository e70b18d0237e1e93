// Lookup tables over a loaded rule set: literal prefixes, suffixes, whole paths and
// component starts name the few rules that can match a path, and the globs without such a
// key are matched all at once; the candidates are then checked in rule order, so the first
// match is the same as trying every rule in turn.
#pragma once

#include <zorvel/rules/rules.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvel::rules {

struct TransparentHash {
    using is_transparent = void;

    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// Rules by key text: a path's prefixes (or, built reversed, its suffixes) are all
// looked up in one walk down the tree, however many key lengths there are.
class KeyTrie {
public:
    void insert(std::string_view key, std::uint32_t rule, bool reversed);

    // Appends the rules of every key that is a prefix of `text` (walked forward) or a
    // suffix of it (walked backward, for a reversed trie).
    void collect_forward(std::string_view text, std::vector<std::uint32_t>& out) const;
    void collect_backward(std::string_view text, std::vector<std::uint32_t>& out) const;

    [[nodiscard]] bool empty() const { return nodes_.size() <= 1 && nodes_[0].rules.empty(); }

private:
    struct Node {
        std::vector<std::pair<char, std::uint32_t>> children{}; // sorted by byte
        std::vector<std::uint32_t> rules{};
    };

    [[nodiscard]] std::uint32_t child(std::uint32_t node, char c) const;

    std::vector<Node> nodes_{Node{}};
};

struct KeyTable {
    std::unordered_map<std::string, std::vector<std::uint32_t>, TransparentHash, std::equal_to<>>
        rules{};
};

// The keys of one set of globs of a rule list.
struct KeyIndex {
    KeyTable exact;
    KeyTrie prefix;
    KeyTrie suffix; // reversed
    KeyTrie component_start;
    // The globs that have no key, under their rule's index: matched together, once per
    // path, instead of one automaton per rule.
    GlobSet keyless;

    // Appends the rules a key of `path` names to `out`, and those whose keyless glob matches
    // `path` to `matched` (their glob has decided).
    void collect(std::string_view path,
                 std::vector<std::uint32_t>& out,
                 std::vector<std::uint32_t>& matched) const;
};

// The tables of one rule list: the keys of the globs as written, looked up with the path,
// and of the folded globs, looked up with the folded path.
struct ListTables {
    const CompiledRule* data = nullptr; // the list the tables were built for
    std::size_t size = 0;
    KeyIndex written;
    KeyIndex folded;
    bool fold_changes_keys = false; // some folded glob differs from its written one
};

struct RuleTables {
    // safety, local, include, credentials, ignore, builtin
    std::array<ListTables, 6> lists;
};

namespace detail {

[[nodiscard]] ListTables build_list_tables(std::span<const CompiledRule> rules);

// The first rule of `rules` that applies to `path` (`folded` is `paths::fold_path` of it),
// found through `tables` when they were built for this very list, else by trying every rule.
[[nodiscard]] std::optional<RuleMatch> first_match_in(std::span<const CompiledRule> rules,
                                                      const ListTables* tables,
                                                      std::string_view path,
                                                      std::string_view folded,
                                                      const RuleContext& context);

} // namespace detail
} // namespace zorvel::rules
