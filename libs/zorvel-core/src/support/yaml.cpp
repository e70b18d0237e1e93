#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/support/yaml.hpp>

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>

#include <algorithm>
#include <array>
#include <istream>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace zorvel::yaml {
namespace {

std::string describe_at(std::string message, const YAML::Mark& mark) {
    if (mark.is_null())
        return message;
    return message + " at line " + std::to_string(mark.line + 1) + ", column "
           + std::to_string(mark.column + 1);
}

// The parser's own messages are fixed words, some followed by a piece of the text
// ("unknown escape character: x", "bad YAML version: ..."): that piece is shown as any
// quoted value is.
std::string describe(const YAML::Exception& e) {
    std::string message = e.msg;
    if (const auto colon = message.find(": "); colon != std::string::npos)
        message = message.substr(0, colon + 2) + shown_value(message.substr(colon + 2));
    return describe_at(std::move(message), e.mark);
}

// yaml-cpp 0.7 writes the escapes `\N` (U+0085) and `\_` (U+00A0) of a double-quoted
// scalar as one Latin-1 byte, not as UTF-8, so a valid text could read back holding bytes
// that are not UTF-8 (and would not write back the same). Such a byte is put right here.
std::size_t sequence_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    if (lead < 0x80)
        length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (length == 0 || at + length > text.size() || !text::is_valid_utf8(text.substr(at, length)))
        return 0;
    return length;
}

void repair_escaped_bytes(YAML::Node& node) {
    const std::string& value = node.Scalar();
    if (text::is_valid_utf8(value))
        return;
    std::string fixed;
    fixed.reserve(value.size() + 8);
    for (std::size_t at = 0; at < value.size();) {
        if (const std::size_t length = sequence_length(value, at); length > 0) {
            fixed.append(value, at, length);
            at += length;
            continue;
        }
        const auto byte = static_cast<unsigned char>(value[at]);
        if (byte == 0x85 || byte == 0xA0)
            fixed.push_back('\xC2');
        fixed.push_back(value[at]);
        ++at;
    }
    node = fixed;
}

ZorvelError too_many_nodes(std::size_t max_nodes) {
    return ZorvelError::yaml("document expands to more than " + std::to_string(max_nodes)
                             + " nodes");
}

// yaml-cpp takes the last line of a block mapping as a key with an empty value even when no
// `:` follows it (`entries:[]`, `size:1`), where YAML reads a plain scalar and refuses the
// mapping. A plain key with an empty value must be followed in the text by its `:` (an
// explicit `? key` needs none).
bool key_has_indicator(const YAML::Node& key, std::string_view text) {
    const YAML::Mark mark = key.Mark();
    // Marks count from after a byte-order mark.
    const std::size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if (mark.pos < 0 || static_cast<std::size_t>(mark.pos) + bom > text.size())
        return true;
    const std::size_t at = static_cast<std::size_t>(mark.pos) + bom;
    const std::string& scalar = key.Scalar();
    if (text.compare(at, scalar.size(), scalar) != 0)
        return true; // not written as it reads (an anchor's, an alias's): not this case
    std::size_t before = at;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t'))
        --before;
    if (before > 0 && text[before - 1] == '?')
        return true;
    std::size_t after = at + scalar.size();
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t'))
        ++after;
    return after < text.size() && text[after] == ':';
}

// Visits every node as the document reads when expanded: an alias is counted each time
// it is used, so a small text cannot stand for an enormous tree. The walk keeps its own
// stack: an expanded document may nest as deep as its node budget, far past what the
// call stack holds.
Result<void> check_expanded(const YAML::Node& root, std::size_t max_nodes, std::string_view text) {
    std::vector<YAML::Node> pending{root};
    std::vector<YAML::Node> children;
    std::set<std::string> keys;
    std::size_t count = 0;
    while (!pending.empty()) {
        YAML::Node node(pending.back());
        pending.pop_back();
        if (++count > max_nodes)
            return fail(too_many_nodes(max_nodes));
        children.clear();
        if (node.IsScalar()) {
            repair_escaped_bytes(node);
        } else if (node.IsSequence()) {
            for (const auto& item : node)
                children.push_back(item);
        } else if (node.IsMap()) {
            keys.clear();
            for (const auto& entry : node) {
                if (entry.first.IsScalar()) {
                    YAML::Node key(entry.first);
                    repair_escaped_bytes(key);
                }
                if (entry.first.IsScalar() && !keys.insert(entry.first.Scalar()).second)
                    return fail(ZorvelError::yaml(
                        describe_at("duplicate field `" + shown_value(entry.first.Scalar()) + "`",
                                    entry.first.Mark())));
                if (node.Style() == YAML::EmitterStyle::Block && entry.first.IsScalar()
                    && entry.first.Tag() == "?" && entry.second.IsNull()
                    && !key_has_indicator(entry.first, text))
                    return fail(ZorvelError::yaml(describe_at(
                        "could not find expected ':' after `" + shown_value(entry.first.Scalar())
                            + "`",
                        entry.first.Mark())));
                children.push_back(entry.first);
                children.push_back(entry.second);
            }
        }
        // Reversed, so the nodes are visited in document order. Only copies are made:
        // assigning to a YAML::Node would rewrite the node it refers to.
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.push_back(*child);
        if (pending.size() > max_nodes)
            return fail(too_many_nodes(max_nodes));
    }
    return {};
}

struct OverBudget {};

struct TooManyWritten {};

struct TooDeep {
    YAML::Mark mark;
};

struct LookaheadExceeded {
    std::size_t at = 0;
};

// The text as yaml-cpp reads it, a piece at a time, refusing to serve more than
// `k_max_lookahead_bytes` past the point where the parser last handed over an event. The
// scanner holds every token it reads until it can decide what an open flow collection or a
// key is, so that distance is what bounds its memory: a text of `[` held a token per byte,
// about 240 bytes each, before any nesting check could run.
class GuardedText : public std::streambuf {
public:
    explicit GuardedText(std::string_view text)
        : text_(text) {}

    // Called at every event: what was read so far has become nodes.
    void mark_progress() { consumed_at_event_ = served_; }

protected:
    int_type underflow() override {
        if (served_ >= text_.size())
            return traits_type::eof();
        if (served_ - consumed_at_event_ > k_max_lookahead_bytes)
            throw LookaheadExceeded{consumed_at_event_};
        const std::size_t piece = std::min<std::size_t>(k_piece_bytes, text_.size() - served_);
        char* begin = const_cast<char*>(text_.data()) + served_;
        setg(begin, begin, begin + piece);
        served_ += piece;
        return traits_type::to_int_type(*begin);
    }

private:
    static constexpr std::size_t k_piece_bytes = 4096;
    std::string_view text_;
    std::size_t served_ = 0;
    std::size_t consumed_at_event_ = 0;
};

struct AliasCycle {
    YAML::Mark mark;
};

// Watches yaml-cpp's parser events so the work on one text stays bounded: the parser can
// produce empty documents for ever without consuming input (a text of `,`), so at most two
// documents are read, and each may hold at most `k_max_nodes` nodes before aliases expand.
// It also refuses an alias to a collection that is still open, the one way a YAML text can
// describe a cyclic graph (`&a [*a]`), which no reader could walk to its end.
class Budget : public YAML::EventHandler {
public:
    Budget(std::size_t max_nodes, GuardedText& input)
        : max_nodes_(max_nodes)
        , input_(input) {}

    std::size_t documents() const { return documents_; }

    const YAML::Mark& second_document_mark() const { return second_mark_; }

    void OnDocumentStart(const YAML::Mark& mark) override {
        ++documents_;
        nodes_ = 0;
        open_.clear();
        is_open_.clear();
        if (documents_ == 2)
            second_mark_ = mark;
    }

    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark& mark, YAML::anchor_t) override { node(mark); }

    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        node(mark);
        if (anchor < is_open_.size() && is_open_[anchor])
            throw AliasCycle{mark};
    }

    void OnScalar(const YAML::Mark& mark,
                  const std::string&,
                  YAML::anchor_t,
                  const std::string&) override {
        node(mark);
    }

    void OnSequenceStart(const YAML::Mark& mark,
                         const std::string&,
                         YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        node(mark);
        open(anchor, mark);
    }

    void OnSequenceEnd() override { close(); }

    void OnMapStart(const YAML::Mark& mark,
                    const std::string&,
                    YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        node(mark);
        open(anchor, mark);
    }

    void OnMapEnd() override { close(); }

private:
    void node(const YAML::Mark& mark) {
        input_.mark_progress();
        if (documents_ == 2 && nodes_ == 0)
            second_mark_ = mark;
        if (++nodes_ > max_nodes_)
            throw OverBudget{};
        if (nodes_ > k_max_tree_nodes)
            throw TooManyWritten{};
    }

    // Anchors are numbered from 1 in each document; 0 stands for none.
    void open(YAML::anchor_t anchor, const YAML::Mark& mark) {
        if (open_.size() >= static_cast<std::size_t>(k_max_depth))
            throw TooDeep{mark};
        open_.push_back(anchor);
        if (anchor == YAML::NullAnchor)
            return;
        if (anchor >= is_open_.size())
            is_open_.resize(anchor + 1, false);
        is_open_[anchor] = true;
    }

    void close() {
        if (open_.empty())
            return;
        if (open_.back() != YAML::NullAnchor && open_.back() < is_open_.size())
            is_open_[open_.back()] = false;
        open_.pop_back();
    }

    std::size_t max_nodes_;
    GuardedText& input_;
    std::size_t documents_ = 0;
    std::size_t nodes_ = 0;
    YAML::Mark second_mark_ = YAML::Mark::null_mark();
    std::vector<YAML::anchor_t> open_;
    std::vector<bool> is_open_;
};

Result<void> check_document_count(const std::string& text, std::size_t max_nodes) {
    GuardedText guarded(text);
    std::istream input(&guarded);
    // The refusal above must reach us, not end as a quiet end of input.
    input.exceptions(std::ios::badbit);
    YAML::Parser parser(input);
    Budget budget(max_nodes, guarded);
    try {
        while (budget.documents() < 2 && parser.HandleNextDocument(budget)) {
        }
    } catch (const OverBudget&) {
        return fail(too_many_nodes(max_nodes));
    } catch (const TooManyWritten&) {
        return fail(ZorvelError::yaml("document holds more than " + std::to_string(k_max_tree_nodes)
                                      + " nodes; split it into smaller files")
                        .with_code(RefusalCode::past_reader_bounds));
    } catch (const TooDeep& deep) {
        return fail(ZorvelError::yaml(describe_at(
            "document nests deeper than " + std::to_string(k_max_depth) + " levels", deep.mark)));
    } catch (const LookaheadExceeded& at) {
        return fail(ZorvelError::yaml(
            "a flow collection, key or scalar starting near byte " + std::to_string(at.at + 1)
            + " runs on for more than " + std::to_string(k_max_lookahead_bytes / 1024)
            + " KiB before it can be read; split it or write it in block style")
                        .with_code(RefusalCode::past_reader_bounds));
    } catch (const AliasCycle& cycle) {
        return fail(ZorvelError::yaml(
            describe_at("alias cycle: an alias refers to a node that contains it", cycle.mark)));
    }
    if (budget.documents() > 1)
        return fail(ZorvelError::yaml(describe_at("expected a single document, found more than one",
                                                  budget.second_document_mark()))
                        .with_code(RefusalCode::several_documents));
    return {};
}

bool is_reserved_word(std::string_view value) {
    static constexpr std::array<std::string_view, 11> k_words{
        "true", "false", "yes", "no", "on", "off", "y", "n", "null", "~", "<<"};
    std::string lower;
    for (const char c : value)
        lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    for (const auto word : k_words) {
        if (lower == word)
            return true;
    }
    return false;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Anything that could be read as a number (ints, floats, hex, octal, .inf, .nan, times).
bool looks_numeric(std::string_view value) {
    if (is_digit(value.front()))
        return true;
    if (value.size() > 1 && (value.front() == '-' || value.front() == '+' || value.front() == '.'))
        return is_digit(value[1]) || value[1] == '.' || value[1] == 'i' || value[1] == 'I'
               || value[1] == 'n' || value[1] == 'N';
    return false;
}

bool needs_quotes(std::string_view value) {
    if (value.empty() || is_reserved_word(value) || looks_numeric(value))
        return true;
    static constexpr std::string_view k_special_first = "-?:,[]{}#&*!|>'\"%@`";
    if (k_special_first.find(value.front()) != std::string_view::npos)
        return true;
    if (value.front() == ' ' || value.back() == ' ' || value.back() == ':')
        return true;
    if (value.find(": ") != std::string_view::npos || value.find(" #") != std::string_view::npos)
        return true;
    if (value.find_first_of(",[]{}") != std::string_view::npos)
        return true;
    if (!text::is_valid_utf8(value) || text::has_control_character(value))
        return true;
    // LS, PS and the byte order mark act as line breaks or vanish when read back.
    for (const std::string_view odd : {"\xE2\x80\xA8", "\xE2\x80\xA9", "\xEF\xBB\xBF"}) {
        if (value.find(odd) != std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace

std::string shown_value(std::string_view value) {
    return secrets::shown_text(value);
}

Result<YAML::Node> parse(std::string_view text) {
    return parse(text, k_max_nodes);
}

// Without aliases every node takes at least a byte of text, so a budget that grows with
// the text never refuses a plain document, however long, while an alias still cannot make
// a small text stand for an enormous tree.
std::size_t node_budget(std::string_view text, std::size_t max_nodes) {
    return std::max(max_nodes, text.size() + 16);
}

Result<YAML::Node> parse(std::string_view text, std::size_t max_nodes) {
    max_nodes = node_budget(text, max_nodes);
    try {
        const std::string owned(text);
        ZORVEL_TRY(check_document_count(owned, max_nodes));
        // The first document alone: the count above already proved there is no other.
        const auto document = YAML::Load(owned);
        ZORVEL_TRY(check_expanded(document, max_nodes, owned));
        return document;
    } catch (const YAML::DeepRecursion& e) {
        // yaml-cpp bounds its own recursion; its message for that reads "bad file".
        return fail(
            ZorvelError::yaml(describe_at("document nests deeper than the reader allows", e.mark)));
    } catch (const YAML::Exception& e) {
        return fail(ZorvelError::yaml(describe(e)));
    } catch (const std::exception& e) {
        return fail(ZorvelError::yaml(e.what()));
    }
}

bool is_plain_scalar(const YAML::Node& node) {
    // yaml-cpp tags an untagged plain scalar "?" and a quoted one "!".
    return node.IsDefined() && node.IsScalar() && node.Tag() == "?";
}

void emit_string(YAML::Emitter& out, std::string_view value) {
    if (needs_quotes(value))
        out << YAML::DoubleQuoted << std::string(value);
    else
        out << std::string(value);
}

Result<std::string> emitted(const YAML::Emitter& out) {
    if (!out.good())
        return fail(ZorvelError::yaml(out.GetLastError()));
    return std::string(out.c_str(), out.size());
}

} // namespace zorvel::yaml
