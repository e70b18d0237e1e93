// The glob matcher of the path rules: `*` and `?` cross `/`, `**` as a whole component
// spans any number of components, `[...]`/`[!...]` classes, nested `{a,b}` groups, `\`
// escapes the next character, case-sensitive unless compiled to compare as file systems
// compare names. A glob is compiled once and then matched against many paths.
#pragma once

#include <zorvel/error.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::rules {

// A condition that every path a glob matches meets, for lookup tables that pick the few
// rules worth running before any automaton does.
struct GlobKey {
    enum class Kind : std::uint8_t {
        None,           // no cheap condition: always run the glob
        Exact,          // the path equals `text`
        Prefix,         // the path starts with `text`
        Suffix,         // the path ends with `text`
        ComponentStart, // some component (the path's start or after a `/`) starts with `text`
    };
    Kind kind = Kind::None;
    std::string text{};
};

// How a glob compares characters: as written, or folded as the file systems we plan for
// compare names (`paths::fold_code_point`, ignorable code points skipped), for matching a
// path given through `paths::fold_path`.
enum class GlobCase : std::uint8_t { exact, folded };

class Glob {
public:
    // Compiles `pattern`; a malformed pattern or one that is not UTF-8 fails with `Glob`.
    [[nodiscard]] static Result<Glob> compile(std::string_view pattern,
                                              GlobCase compare = GlobCase::exact);

    Glob(const Glob&);
    Glob& operator=(const Glob&);
    Glob(Glob&&) noexcept;
    Glob& operator=(Glob&&) noexcept;
    ~Glob();

    // True when the whole of `path` matches.
    [[nodiscard]] bool matches(std::string_view path) const;

    // The same answer computed by the general automaton alone, without the shortcuts
    // taken for common shapes; kept so tests can check the shortcuts against it.
    [[nodiscard]] bool matches_by_automaton(std::string_view path) const;

    [[nodiscard]] const std::string& text() const;

    // The table key of this glob (see GlobKey); never a condition it could match without.
    [[nodiscard]] const GlobKey& key() const;

    // How many characters' worth of wildcards and classes its automaton checks: what a
    // glob without a key costs each state of the automaton all such globs share.
    [[nodiscard]] std::size_t steps() const;

private:
    friend class GlobSet;
    struct Impl;
    explicit Glob(std::shared_ptr<const Impl> impl);
    // Never changed once compiled, so copies share it.
    std::shared_ptr<const Impl> impl_;
};

// Many globs matched together, each under a tag: one automaton over all of them, whose
// states are made as paths need them and kept, so a path costs about its length however
// many globs there are (the globs without a literal to look up, which every path would
// otherwise run one by one). Safe to use from several threads.
class GlobSet {
public:
    GlobSet();
    GlobSet(GlobSet&&) noexcept;
    GlobSet& operator=(GlobSet&&) noexcept;
    ~GlobSet();

    void add(const Glob& glob, std::uint32_t tag);

    [[nodiscard]] bool empty() const;

    // The tags of the globs that match the whole of `path`, ascending, each once.
    [[nodiscard]] std::vector<std::uint32_t> matching(std::string_view path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// `name` as a glob that matches exactly that text: every metacharacter (`*`, `?`, `[`,
// `]`, `{`, `}`, `\`) and any leading or trailing white space is put in a one-member class.
[[nodiscard]] std::string escape_glob_literal(std::string_view name);

} // namespace zorvel::rules
