// The glob parser: pattern text to the tree the matcher compiles.
#include "glob_detail.hpp"

#include <zorvel/records/yaml_reader.hpp>
#include <zorvel/support/text.hpp>

namespace zorvel::rules::detail {
namespace {

// Deep brace nesting is refused so that parsing and compiling stay shallow.
constexpr int k_max_group_depth = 64;

Node make_node(NodeKind kind, char32_t ch = 0, std::size_t class_index = 0) {
    Node node;
    node.kind = kind;
    node.ch = ch;
    node.class_index = class_index;
    return node;
}

// A recursive descent over the decoded characters, with one cursor `i` passed by reference through
// all levels. Classes are appended to the caller's list as they are met, so after an error that
// list may already hold some.
class Parser {
public:
    Parser(std::string_view text, std::vector<CharClass>& classes)
        : text_(text)
        , classes_(classes) {
        std::size_t pos = 0;
        cps_.reserve(text.size());
        while (pos < text.size())
            cps_.push_back(decode_next(text, pos));
    }

    Result<Seq> parse() {
        std::size_t i = 0;
        ZORVEL_TRY_ASSIGN(Seq seq, parse_seq(i, 0, true));
        return seq;
    }

private:
    ZorvelError error(std::string_view reason) const {
        return ZorvelError::glob("error parsing glob '" + records::shown_value(text_)
                                 + "': " + std::string(reason));
    }

    [[nodiscard]] bool ends_component(std::size_t i, int depth) const {
        if (i >= cps_.size())
            return true;
        const char32_t c = cps_[i];
        return c == '/' || (depth > 0 && (c == ',' || c == '}'));
    }

    static void push(Seq& seq, Node node) {
        // `**` followed by `*` adds nothing; neither do repeated stars or `**/**/`.
        if (node.kind == NodeKind::Star && !seq.empty()) {
            if (seq.back().kind == NodeKind::Star)
                return;
            if (seq.back().kind == NodeKind::AnyDirs) {
                seq.back() = std::move(node);
                return;
            }
        }
        if (node.kind == NodeKind::AnyDirs && !seq.empty() && seq.back().kind == NodeKind::AnyDirs)
            return;
        seq.push_back(std::move(node));
    }

    // Inside a group it stops at `,` or `}` without consuming it, so the group loop can tell the
    // two apart. At depth 0 a comma is an ordinary literal.
    Result<Seq> parse_seq(std::size_t& i, int depth, bool component_start) {
        Seq seq;
        // At most one node per character left: one allocation for the common flat pattern.
        if (depth == 0)
            seq.reserve(cps_.size() - i);
        bool at_start = component_start;
        while (i < cps_.size()) {
            const char32_t c = cps_[i];
            if (depth > 0 && (c == ',' || c == '}'))
                break;
            switch (c) {
            case '*': {
                std::size_t run = 0;
                while (i + run < cps_.size() && cps_[i + run] == '*')
                    ++run;
                i += run;
                if (run >= 2 && at_start && ends_component(i, depth) && i < cps_.size()
                    && cps_[i] == '/') {
                    ++i;
                    push(seq, make_node(NodeKind::AnyDirs));
                    at_start = true;
                } else {
                    push(seq, make_node(NodeKind::Star));
                    at_start = false;
                }
                // The cursor is already past the run, so the shared step below the switch must be
                // skipped.
                continue;
            }
            case '?':
                push(seq, make_node(NodeKind::AnyChar));
                break;
            case '[': {
                ZORVEL_TRY_ASSIGN(std::size_t index, parse_class(i));
                push(seq, make_node(NodeKind::Class, 0, index));
                at_start = false;
                continue;
            }
            case '{': {
                // 64 nested groups are accepted and the 65th is refused.
                if (depth + 1 > k_max_group_depth)
                    return fail(error("alternate groups are nested too deeply"));
                ++i;
                Node group = make_node(NodeKind::Group);
                for (;;) {
                    ZORVEL_TRY_ASSIGN(Seq alternative, parse_seq(i, depth + 1, at_start));
                    group.alternatives.push_back(std::move(alternative));
                    if (i >= cps_.size())
                        return fail(error("unclosed alternate group; missing '}'"));
                    if (cps_[i++] == '}')
                        break;
                }
                push(seq, std::move(group));
                at_start = false;
                continue;
            }
            case '}':
                return fail(error("unopened alternate group; missing '{'"));
            case '\\':
                // A backslash makes the next character literal, metacharacters included.
                if (i + 1 >= cps_.size())
                    return fail(error("dangling '\\'"));
                push(seq, make_node(NodeKind::Literal, cps_[i + 1]));
                // An escaped `/` still starts a component.
                at_start = cps_[i + 1] == '/';
                i += 2;
                continue;
            default:
                push(seq, make_node(NodeKind::Literal, c));
                break;
            }
            at_start = c == '/';
            ++i;
        }
        return seq;
    }

    // Reads from `[` and leaves `i` just past the closing `]`. Only a leading `!` negates, and a
    // backslash is an ordinary member here.
    Result<std::size_t> parse_class(std::size_t& i) {
        std::size_t j = i + 1;
        CharClass cls;
        if (j < cps_.size() && cps_[j] == '!') {
            cls.negated = true;
            ++j;
        }
        bool first = true;
        for (;;) {
            if (j >= cps_.size())
                return fail(error("unclosed character class; missing ']'"));
            const char32_t c = cps_[j];
            // A `]` in first place, also right after `!`, is a member: `[]a]` holds `]` and `a`,
            // while `[]` is unclosed.
            if (c == ']' && !first)
                break;
            first = false;
            // A `-` makes a range only with a character other than `]` after it, so `[a-]` holds
            // `a` and `-`.
            if (j + 2 < cps_.size() && cps_[j + 1] == '-' && cps_[j + 2] != ']') {
                const char32_t hi = cps_[j + 2];
                if (c > hi) {
                    std::string reason = "invalid range; '";
                    text::append_utf8(reason, c);
                    reason += "' > '";
                    text::append_utf8(reason, hi);
                    reason += "'";
                    return fail(error(reason));
                }
                cls.ranges.emplace_back(c, hi);
                j += 3;
            } else {
                cls.ranges.emplace_back(c, c);
                ++j;
            }
        }
        i = j + 1;
        classes_.push_back(std::move(cls));
        // Nodes keep an index because the list may still grow and move its elements.
        return classes_.size() - 1;
    }

    std::string_view text_;
    std::vector<CharClass>& classes_;
    // Decoded up front so that lookahead and the cursor count characters, not bytes; `text_` is
    // kept for error messages.
    std::vector<char32_t> cps_;
};

} // namespace

Result<Seq> parse_glob(std::string_view text, std::vector<CharClass>& classes) {
    Parser parser(text, classes);
    return parser.parse();
}

} // namespace zorvel::rules::detail
