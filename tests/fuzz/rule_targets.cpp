// The rule-file reader (through a real file, as the workspace's rules are read) and the glob
// compiler and matcher.
#include "fuzz_targets.hpp"

#include <zorvel/rules/glob.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <array>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::fuzz {

namespace rules = zorvel::rules;

// The first byte picks the file (and so the decision its rules give); the rest is the file.
int rule_file(const std::uint8_t* data, std::size_t size) {
    static const zorvel::test::TempDir dir;

    struct Kind {
        const char* file;
        rules::RuleSource source;
        rules::RuleDecision decision;
    };

    static constexpr std::array kinds{
        Kind{".zorvelignore", rules::RuleSource::ZorvelIgnore, rules::RuleDecision::Ignored},
        Kind{".zorvellocal", rules::RuleSource::ZorvelLocal, rules::RuleDecision::LocalOnly},
        Kind{".zorvelinclude", rules::RuleSource::ZorvelInclude, rules::RuleDecision::Included},
    };
    if (size == 0)
        return 0;
    const Kind& kind = kinds[data[0] % kinds.size()];
    const auto file = dir.path() / kind.file;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    auto loaded = rules::load_rule_file(file, kind.source, kind.decision);
    if (!loaded)
        return 0;
    rules::RuleContext context;
    context.machines = {"build-1"};
    context.file_size = 2048;
    static constexpr std::array<std::string_view, 5> paths{
        "a", "src/main.c", ".env", "web/.env.local", "deep/er/path/file.tar.gz"};
    for (const auto& rule : *loaded)
        for (std::string_view path : paths)
            (void)rule.applies(path, context);
    return 0;
}

// Pattern, a line break, then paths one a line; the fast paths and the automaton shared by
// many globs must agree with the glob's own automaton.
int glob(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\n');
    const std::string_view pattern = input.substr(0, cut);
    auto compiled = rules::Glob::compile(pattern);
    if (!compiled || cut == std::string_view::npos)
        return 0;
    rules::GlobSet shared;
    shared.add(*compiled, 7);
    std::string_view rest = input.substr(cut + 1);
    while (true) {
        const std::size_t end = rest.find('\n');
        const std::string_view path = rest.substr(0, end);
        const bool matches = compiled->matches_by_automaton(path);
        if (compiled->matches(path) != matches)
            property_broken("the glob's fast path and automaton disagree");
        if (shared.matching(path)
            != (matches ? std::vector<std::uint32_t>{7} : std::vector<std::uint32_t>{}))
            property_broken("the shared automaton and the glob's own disagree");
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return 0;
}

} // namespace larkspan::fuzz
