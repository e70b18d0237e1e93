// The set of globs matched at once: every program merged into one automaton whose states are
// made as paths reach them and kept in a bounded cache.
#include "glob_detail.hpp"
#include "glob_program.hpp"

#include <zorvel/rules/glob.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorvel::rules {
namespace {

using detail::CharClass;
using detail::decode_next;
using detail::Inst;
using detail::Op;

// The automaton's states are kept until they hold this many program positions or this many
// states in all; then the cache starts afresh, so memory stays bounded whatever the globs.
constexpr std::size_t k_max_cached_positions = std::size_t{1} << 22;
constexpr std::size_t k_max_cached_states = 16384;
constexpr std::uint32_t k_unknown = UINT32_MAX;

struct PositionsHash {
    std::size_t operator()(const std::vector<std::uint32_t>& positions) const noexcept {
        std::uint64_t h = 1469598103934665603ULL;
        for (const std::uint32_t p : positions)
            h = (h ^ p) * 1099511628211ULL;
        return static_cast<std::size_t>(h);
    }
};

} // namespace

struct GlobSet::Impl {
    // Every glob's program one after another, jumps and classes renumbered.
    std::vector<Inst> program;
    std::vector<CharClass> classes;
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> tag_of; // by position; meaningful at a Match
    std::vector<bool> at_any_start;    // by position: of a glob run from every `/` too
    bool any_start_globs = false;

    struct State {
        const std::vector<std::uint32_t>* positions = nullptr; // consuming and Match ones
        std::vector<std::uint32_t> tags;                       // of the Match positions
        std::vector<std::uint32_t> any_start_tags;             // those of any-start globs
        std::array<std::uint32_t, 128> ascii{};
        std::unordered_map<char32_t, std::uint32_t> other;
    };

    mutable std::mutex mutex;
    mutable std::unordered_map<std::vector<std::uint32_t>, std::uint32_t, PositionsHash> ids;
    mutable std::vector<State> states;
    mutable std::size_t cached_positions = 0;
    mutable std::vector<std::size_t> seen;
    mutable std::size_t generation = 0;
    mutable std::vector<std::uint32_t> stack;

    // Adds `start` and what it reaches without reading a character.
    void close(std::uint32_t start, std::vector<std::uint32_t>& out) const {
        detail::close_over(program, start, seen, generation, stack, out);
    }

    std::uint32_t intern(std::vector<std::uint32_t> positions) const {
        std::sort(positions.begin(), positions.end());
        if (const auto it = ids.find(positions); it != ids.end())
            return it->second;
        const auto id = static_cast<std::uint32_t>(states.size());
        cached_positions += positions.size();
        const auto [it, inserted] = ids.emplace(std::move(positions), id);
        State state;
        state.positions = &it->first;
        state.ascii.fill(k_unknown);
        for (const std::uint32_t pc : it->first) {
            if (program[pc].op != Op::Match)
                continue;
            state.tags.push_back(tag_of[pc]);
            if (at_any_start[pc])
                state.any_start_tags.push_back(tag_of[pc]);
        }
        for (auto* tags : {&state.tags, &state.any_start_tags}) {
            std::sort(tags->begin(), tags->end());
            tags->erase(std::unique(tags->begin(), tags->end()), tags->end());
        }
        states.push_back(std::move(state));
        return id;
    }

    std::uint32_t start_state() const {
        if (!states.empty())
            return 0;
        ++generation;
        std::vector<std::uint32_t> positions;
        for (const std::uint32_t start : starts)
            close(start, positions);
        return intern(std::move(positions));
    }

    std::uint32_t step(std::uint32_t from, char32_t c) const {
        if (c < 128) {
            if (states[from].ascii[c] != k_unknown)
                return states[from].ascii[c];
        } else if (const auto it = states[from].other.find(c); it != states[from].other.end()) {
            return it->second;
        }
        ++generation;
        std::vector<std::uint32_t> positions;
        for (const std::uint32_t pc : *states[from].positions) {
            const Inst& inst = program[pc];
            const bool moves = (inst.op == Op::Char && inst.ch == c) || inst.op == Op::Any
                               || (inst.op == Op::Class && classes[inst.x].contains(c));
            if (moves)
                close(pc + 1, positions);
        }
        const std::uint32_t next = intern(std::move(positions));
        // Looked up again: `states` may have grown.
        if (c < 128)
            states[from].ascii[c] = next;
        else
            states[from].other.emplace(c, next);
        return next;
    }

    void reset_when_full() const {
        if (cached_positions <= k_max_cached_positions && states.size() <= k_max_cached_states)
            return;
        states.clear();
        ids.clear();
        cached_positions = 0;
    }
};

GlobSet::GlobSet()
    : impl_(std::make_unique<Impl>()) {}

GlobSet::GlobSet(GlobSet&&) noexcept = default;
GlobSet& GlobSet::operator=(GlobSet&&) noexcept = default;
GlobSet::~GlobSet() = default;

void GlobSet::add(const Glob& glob, std::uint32_t tag) {
    Impl& set = *impl_;
    const std::lock_guard lock(set.mutex);
    set.states.clear();
    set.ids.clear();
    set.cached_positions = 0;
    const auto base = static_cast<std::uint32_t>(set.program.size());
    const auto class_base = static_cast<std::uint32_t>(set.classes.size());
    // A glob that opens with `**/` is kept as the rest, run from every component start:
    // one anchored automaton then serves every start, where the `**/` form would carry a
    // copy of the rest for each `/` read so far and make a new state at every one.
    const bool any_start = glob.impl_->rest_program.has_value();
    set.any_start_globs = set.any_start_globs || any_start;
    for (Inst inst : any_start ? *glob.impl_->rest_program : glob.impl_->program) {
        if (inst.op == Op::Split || inst.op == Op::Jump) {
            inst.x += base;
            inst.y += base;
        } else if (inst.op == Op::Class) {
            inst.x += class_base;
        }
        set.program.push_back(inst);
        set.tag_of.push_back(tag);
        set.at_any_start.push_back(any_start);
    }
    set.classes.insert(set.classes.end(), glob.impl_->classes.begin(), glob.impl_->classes.end());
    set.starts.push_back(base);
    set.seen.assign(set.program.size(), 0);
    set.generation = 0;
}

bool GlobSet::empty() const {
    return impl_->starts.empty();
}

std::vector<std::uint32_t> GlobSet::matching(std::string_view path) const {
    const Impl& set = *impl_;
    if (set.starts.empty())
        return {};
    const std::lock_guard lock(set.mutex);
    set.reset_when_full();
    // The state after reading `path` from `from` on.
    const auto run = [&set, path](std::size_t from) {
        std::uint32_t state = set.start_state();
        std::size_t pos = from;
        while (pos < path.size() && !set.states[state].positions->empty())
            state = set.step(state, decode_next(path, pos));
        return pos < path.size() ? std::optional<std::uint32_t>{} : std::optional(state);
    };
    std::vector<std::uint32_t> out;
    if (const auto whole = run(0))
        out = set.states[*whole].tags;
    if (!set.any_start_globs)
        return out;
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        if (const auto rest = run(slash + 1)) {
            const auto& tags = set.states[*rest].any_start_tags;
            out.insert(out.end(), tags.begin(), tags.end());
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace zorvel::rules
