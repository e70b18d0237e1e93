// Compiled globs: the pattern's tree compiled to an automaton, with byte-level shortcuts
// for the common shapes.
#include "glob_detail.hpp"
#include "glob_program.hpp"

#include <zorvel/paths/names.hpp>
#include <zorvel/records/yaml_reader.hpp>
#include <zorvel/rules/glob.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zorvel::rules {
namespace {

using detail::CharClass;
using detail::decode_next;
using detail::Inst;
using detail::Node;
using detail::NodeKind;
using detail::Op;
using detail::Seq;
using detail::Shape;

// Turns a parsed sequence into instructions appended to the caller's program, where each node's
// code ends by falling through to whatever is emitted next. Targets are absolute indexes into that
// vector, so a program has to be built from its own empty vector, and the caller adds the closing
// `Op::Match`.
class Compiler {
public:
    explicit Compiler(std::vector<Inst>& program)
        : program_(program) {}

    void seq(std::span<const Node> nodes) {
        for (const Node& node : nodes)
            one(node);
    }

private:
    // Gives back an index, not a reference: a later push may reallocate the vector, so forward
    // targets are patched through `program_[index]`.
    std::uint32_t emit(Inst inst) {
        program_.push_back(inst);
        return static_cast<std::uint32_t>(program_.size() - 1);
    }

    [[nodiscard]] std::uint32_t here() const { return static_cast<std::uint32_t>(program_.size()); }

    // A loop that takes any character, `/` included, zero or more times. Emitted at 0 it is 0
    // Split(1, 3), 1 Any, 2 Jump 0, and 3 is whatever comes next.
    void star() {
        const std::uint32_t split = emit({.op = Op::Split});
        emit({.op = Op::Any});
        emit({.op = Op::Jump, .x = split});
        program_[split].x = split + 1;
        program_[split].y = here();
    }

    void one(const Node& node) {
        switch (node.kind) {
        case NodeKind::Literal:
            emit({.op = Op::Char, .ch = node.ch});
            break;
        case NodeKind::AnyChar:
            emit({.op = Op::Any});
            break;
        case NodeKind::Class:
            emit({.op = Op::Class, .x = static_cast<std::uint32_t>(node.class_index)});
            break;
        case NodeKind::Star:
            star();
            break;
        case NodeKind::AnyDirs: {
            const std::uint32_t split = emit({.op = Op::Split});
            star();
            emit({.op = Op::Char, .ch = '/'});
            program_[split].x = split + 1;
            program_[split].y = here();
            break;
        }
        case NodeKind::Group: {
            // Each alternative but the last is guarded by a split to the next one and ends in a
            // jump past the group; the last simply falls through. `{a,b}` at 0 gives Split(1, 3),
            // Char a, Jump 4, Char b. The jumps are patched last, once the group's end is known.
            std::vector<std::uint32_t> jumps;
            for (std::size_t k = 0; k < node.alternatives.size(); ++k) {
                const bool last = k + 1 == node.alternatives.size();
                std::uint32_t split = 0;
                if (!last)
                    split = emit({.op = Op::Split});
                seq(node.alternatives[k]);
                if (!last) {
                    jumps.push_back(emit({.op = Op::Jump}));
                    program_[split].x = split + 1;
                    program_[split].y = here();
                }
            }
            for (std::uint32_t jump : jumps)
                program_[jump].x = here();
            break;
        }
        }
    }

    std::vector<Inst>& program_;
};

// Adds to a class every folded form of its members, so that it holds a folded path's
// character exactly when it holds one of the characters that fold to it.
void fold_class(CharClass& cls) {
    // Collected apart, because growing `cls.ranges` inside the loop over it would invalidate the
    // iteration.
    std::vector<std::pair<char32_t, char32_t>> folded;
    for (const auto& [first, last] : cls.ranges) {
        const char32_t upper_first = std::max<char32_t>(first, 'A');
        const char32_t upper_last = std::min<char32_t>(last, 'Z');
        // Only the part of the range within A-Z is folded here: `[X-c]` is cut to X-Z, while
        // `[a-z]` leaves an empty cut and adds nothing.
        if (upper_first <= upper_last)
            folded.emplace_back(paths::fold_code_point(upper_first),
                                paths::fold_code_point(upper_last));
        for (const char32_t cp : paths::k_folded_to_ascii)
            if (cp >= first && cp <= last)
                folded.emplace_back(paths::fold_code_point(cp), paths::fold_code_point(cp));
    }
    cls.ranges.insert(cls.ranges.end(), folded.begin(), folded.end());
}

// Literals folded and ignorable ones dropped, groups folded alike.
void fold_seq(Seq& seq) {
    // Rebuilt into a new sequence since nodes may drop out. Class nodes pass through untouched:
    // their ranges live in the list that `Glob::compile` folds separately.
    Seq out;
    out.reserve(seq.size());
    for (Node& node : seq) {
        if (node.kind == NodeKind::Literal) {
            if (paths::is_ignorable_code_point(node.ch))
                continue;
            node.ch = paths::fold_code_point(node.ch);
        } else if (node.kind == NodeKind::Group) {
            for (Seq& alternative : node.alternatives)
                fold_seq(alternative);
        }
        out.push_back(std::move(node));
    }
    seq = std::move(out);
}

// The UTF-8 text of nodes `from` up to but not including `to`, which must all be literals; an
// empty span gives an empty string. UTF-8 is what lets `matches` compare these runs with the
// path's bytes.
std::string literal_run(const Seq& seq, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t k = from; k < to; ++k)
        text::append_utf8(out, seq[k].ch);
    return out;
}

} // namespace

// The key follows from the shape: literal runs the glob cannot match without.
void Glob::Impl::choose_key(const Seq& seq) {
    auto component_start = [this](std::string_view run) {
        const std::string_view piece = run.substr(0, run.find('/'));
        if (!piece.empty())
            key = {.kind = GlobKey::Kind::ComponentStart, .text = std::string(piece)};
    };
    switch (shape) {
    case Shape::Exact:
        key = {.kind = GlobKey::Kind::Exact, .text = a};
        return;
    case Shape::AnyDepthExact:
        key = {.kind = GlobKey::Kind::Suffix, .text = a};
        return;
    case Shape::AnyDepthPrefix:
        component_start(a);
        return;
    case Shape::PrefixSuffix:
    case Shape::General:
        break;
    }
    // One key is kept, with the suffix preferred to the prefix: `src/?*.c` is keyed by `.c`,
    // `src/?*` by `src/`. A glob such as `*foo*` has neither and keeps the default key.
    if (!b.empty()) {
        key = {.kind = GlobKey::Kind::Suffix, .text = b};
    } else if (!a.empty()) {
        key = {.kind = GlobKey::Kind::Prefix, .text = a};
    } else if (seq.size() > 1 && seq[0].kind == NodeKind::AnyDirs
               && seq[1].kind == NodeKind::Literal) {
        // `**/` matches nothing or text ending in `/`: the run after it starts a component.
        std::size_t run = 1;
        while (run < seq.size() && seq[run].kind == NodeKind::Literal)
            ++run;
        component_start(literal_run(seq, 1, run));
    }
}

// The shape goes first, because the key is read from `shape`, `a` and `b`.
void Glob::Impl::choose_shape(const Seq& seq) {
    choose_shape_only(seq);
    choose_key(seq);
}

void Glob::Impl::choose_shape_only(const Seq& seq) {
    auto is_literal = [&](std::size_t k) { return seq[k].kind == NodeKind::Literal; };
    const std::size_t n = seq.size();
    std::size_t lead = 0;
    while (lead < n && is_literal(lead))
        ++lead;
    // Stopping at `n - lead` keeps the two runs from sharing a node when the whole pattern is
    // literal.
    std::size_t trail = 0;
    while (trail < n - lead && is_literal(n - 1 - trail))
        ++trail;
    // Also takes the empty pattern, which matches only an empty path. Past this return the
    // sequence has a non-literal node, so `seq[lead]` and `seq[0]` exist below.
    if (lead == n) {
        shape = Shape::Exact;
        a = literal_run(seq, 0, n);
        return;
    }
    // A single star between two literal runs, either of which may be empty: `*.log` gives an empty
    // `a` and `.log` as `b`. A star crosses `/`, so testing both ends is enough.
    if (lead + trail + 1 == n && seq[lead].kind == NodeKind::Star) {
        shape = Shape::PrefixSuffix;
        a = literal_run(seq, 0, lead);
        b = literal_run(seq, n - trail, n);
        return;
    }
    if (lead == 0 && seq[0].kind == NodeKind::AnyDirs) {
        std::size_t run = 1;
        while (run < n && is_literal(run))
            ++run;
        if (run > 1 && run == n) {
            shape = Shape::AnyDepthExact;
            a = literal_run(seq, 1, n);
            return;
        }
        if (run > 1 && run + 1 == n && seq[run].kind == NodeKind::Star) {
            shape = Shape::AnyDepthPrefix;
            a = literal_run(seq, 1, run);
            return;
        }
    }
    shape = Shape::General;
    // Cheap rejections before the automaton runs.
    a = literal_run(seq, 0, lead);
    b = literal_run(seq, n - trail, n);
}

// Walks the path once while holding every instruction the match could be at, so there is no
// backtracking. The match covers the whole path: `Op::Match` counts only if it is in the set after
// the last character.
bool Glob::Impl::run_automaton(std::string_view path) const {
    const std::size_t size = program.size();
    std::vector<std::uint32_t> current;
    std::vector<std::uint32_t> next;
    // Stamps hold the generation in which an instruction was last seen. Raising `generation` for
    // each character makes all of them stale without clearing the vector; it starts at 1 because
    // the stamps start at 0.
    std::vector<std::size_t> seen(size, 0);
    std::vector<std::uint32_t> stack;
    std::size_t generation = 1;
    current.reserve(size);
    next.reserve(size);

    auto add = [&](std::vector<std::uint32_t>& list, std::uint32_t start) {
        detail::close_over(program, start, seen, generation, stack, list);
    };

    add(current, 0);
    std::size_t pos = 0;
    while (pos < path.size() && !current.empty()) {
        const char32_t c = decode_next(path, pos);
        ++generation;
        next.clear();
        for (std::uint32_t pc : current) {
            const Inst& inst = program[pc];
            bool step = false;
            switch (inst.op) {
            case Op::Char:
                step = inst.ch == c;
                break;
            case Op::Any:
                step = true;
                break;
            case Op::Class:
                step = classes[inst.x].contains(c);
                break;
            default:
                break;
            }
            // Every consuming instruction is followed by another, at the latest the closing
            // `Op::Match`, so `pc + 1` stays inside the program.
            if (step)
                add(next, pc + 1);
        }
        std::swap(current, next);
    }
    // Characters are left over only when the set ran empty, which means no continuation can match.
    if (pos < path.size())
        return false;
    return std::any_of(current.begin(), current.end(), [&](std::uint32_t pc) {
        return program[pc].op == Op::Match;
    });
}

// The `Impl` is complete by now and is only read from here on; matching keeps its working lists
// local to each call.
Glob::Glob(std::shared_ptr<const Impl> impl)
    : impl_(std::move(impl)) {}

Glob::Glob(const Glob& other) = default;
Glob& Glob::operator=(const Glob& other) = default;

Glob::Glob(Glob&&) noexcept = default;
Glob& Glob::operator=(Glob&&) noexcept = default;
Glob::~Glob() = default;

Result<Glob> Glob::compile(std::string_view pattern, GlobCase compare) {
    // The shortcuts compare bytes while the automaton decodes characters; on bytes that
    // are not UTF-8 the two would disagree, so such a pattern is no pattern.
    if (!text::is_valid_utf8(pattern))
        return fail(ZorvelError::glob("error parsing glob '"
                                      + records::shown_value(text::lossy_utf8(pattern))
                                      + "': invalid UTF-8"));
    auto impl = std::make_shared<Impl>();
    impl->text = std::string(pattern);
    ZORVEL_TRY_ASSIGN(Seq seq, detail::parse_glob(pattern, impl->classes));
    if (compare == GlobCase::folded) {
        // Folding comes before compiling and shape choice so that the program, `a` and `b` all
        // hold folded text. Only the pattern is folded: `matches` compares the path as given, so a
        // folded glob needs a path folded beforehand.
        fold_seq(seq);
        for (CharClass& cls : impl->classes)
            fold_class(cls);
    }
    // A literal is one instruction, a star three, `**/` five.
    impl->program.reserve(3 * seq.size() + 1);
    Compiler compiler(impl->program);
    compiler.seq(seq);
    impl->program.push_back(Inst{.op = Op::Match});
    if (!seq.empty() && seq.front().kind == NodeKind::AnyDirs) {
        impl->rest_program.emplace();
        Compiler rest(*impl->rest_program);
        impl->rest_program->reserve(impl->program.size());
        rest.seq(std::span<const Node>(seq).subspan(1));
        impl->rest_program->push_back(Inst{.op = Op::Match});
    }
    impl->choose_shape(seq);
    return Glob(std::move(impl));
}

bool Glob::matches(std::string_view path) const {
    const Impl& g = *impl_;
    switch (g.shape) {
    case Shape::Exact:
        return path == g.a;
    case Shape::PrefixSuffix:
        // The size test keeps the two ends from overlapping: `ab*ba` must not match `aba`, which
        // has three bytes where four are needed.
        return path.size() >= g.a.size() + g.b.size() && path.starts_with(g.a)
               && path.ends_with(g.b);
    case Shape::AnyDepthExact:
        if (path == g.a)
            return true;
        return path.size() > g.a.size() && path.ends_with(g.a)
               && path[path.size() - g.a.size() - 1] == '/';
    case Shape::AnyDepthPrefix: {
        if (path.starts_with(g.a))
            return true;
        for (std::size_t at = path.find(g.a, 1); at != std::string_view::npos;
             at = path.find(g.a, at + 1)) {
            if (path[at - 1] == '/')
                return true;
        }
        return false;
    }
    case Shape::General:
        if (!path.starts_with(g.a) || !path.ends_with(g.b))
            return false;
        return g.run_automaton(path);
    }
    return false;
}

// Runs the full program whatever the shape, without the byte comparisons of `matches`.
bool Glob::matches_by_automaton(std::string_view path) const {
    return impl_->run_automaton(path);
}

const std::string& Glob::text() const {
    return impl_->text;
}

const GlobKey& Glob::key() const {
    return impl_->key;
}

std::size_t Glob::steps() const {
    const auto& program = impl_->rest_program ? *impl_->rest_program : impl_->program;
    return static_cast<std::size_t>(
        std::count_if(program.begin(), program.end(), [](const Inst& inst) {
            return inst.op == Op::Char || inst.op == Op::Any || inst.op == Op::Class;
        }));
}

std::string escape_glob_literal(std::string_view name) {
    const std::string_view core = text::trim(name);
    // The offset is taken by pointer, as `core` is a view into `name`. A name that is all blanks
    // puts `lead` at its end, so every character counts as an edge blank.
    const std::size_t lead = core.empty() ? name.size() : core.data() - name.data();
    const std::size_t tail_start = lead + core.size();
    std::string out;
    std::size_t pos = 0;
    while (pos < name.size()) {
        const std::size_t start = pos;
        const char32_t c = decode_next(name, pos);
        const std::string_view unit = name.substr(start, pos - start);
        const bool edge_space = start < lead || start >= tail_start;
        // Each of these is wrapped in a one-character class, which `parse_class` reads literally
        // even for `]` and the backslash. A comma needs no wrapping, since it separates only
        // inside braces and those are wrapped. ` a*` becomes `[ ]a[*]`, whose ends survive
        // trimming.
        const bool meta =
            c == '*' || c == '?' || c == '[' || c == ']' || c == '{' || c == '}' || c == '\\';
        if (edge_space || meta) {
            out += '[';
            out += unit;
            out += ']';
        } else {
            out += unit;
        }
    }
    return out;
}

} // namespace zorvel::rules
