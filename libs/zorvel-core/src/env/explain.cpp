/*
 * Explains one command of an env contract and, when the name is unknown, suggests close matches.
 * `explain_env_command_with_sources` runs the full contract check, picks the command from its
 * result and narrows variables and repair actions to those that concern it. If the name is not
 * found, the error text comes from `env_command_not_found_report`, which ranks names through
 * `suggest_env_command_names`. That ranking compares code points with an edit distance limited by
 * a cut-off, so hopeless names are dropped early.
 */
#include <zorvel/env/explain.hpp>
#include <zorvel/env/names.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>

namespace zorvel::env {
namespace {

// Decodes UTF-8 so that distances count characters, not bytes. Invalid input is replaced first by
// `lossy_utf8`; the loop depends on that, because it reads continuation bytes without checking the
// end of the string.
std::u32string code_points(std::string_view s) {
    const std::string valid = text::lossy_utf8(s);
    std::u32string out;
    for (std::size_t i = 0; i < valid.size();) {
        const auto b = static_cast<unsigned char>(valid[i]);
        // The lead byte gives the length, and its remaining low bits start the value. For `é`,
        // bytes C3 A9: C3 is below E0, so the length is 2; 03 shifted left by 6 and joined with 29
        // gives E9.
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

// The highest score a name may have and still be suggested, unless one name starts with the other.
// It also serves as the cut-off for the distance.
constexpr std::uint64_t k_score_threshold = 3;
// Added when neither name contains the other. With a threshold of 3 this leaves room for a single
// edit: `tst` for `test` scores 1 + 2 = 3 and is kept, while `biuld` for `build` scores 2 + 2 = 4
// and is dropped.
constexpr std::uint64_t k_no_overlap_penalty = 2;

bool starts_with(const std::u32string& text, const std::u32string& start) {
    return text.size() >= start.size() && std::equal(start.begin(), start.end(), text.begin());
}

// The distance when it is at most `cut_off`, else `cut_off + 1`. Only the band of cells
// within `cut_off` of the diagonal can hold such a distance, so only it is filled: the
// cost grows with the length times the cut-off, never with the product of the lengths.
std::uint64_t
banded_distance(const std::u32string& x, const std::u32string& y, std::uint64_t cut_off) {
    // Stands for "too far". Cells outside the band hold it, and cell values are capped at it.
    const std::uint64_t over = cut_off + 1;
    const std::size_t n = x.size();
    const std::size_t m = y.size();
    // Each insertion or deletion changes the length by one, so the distance cannot be smaller than
    // the difference in length.
    if ((n > m ? n - m : m - n) > cut_off)
        return over;
    const std::size_t band = static_cast<std::size_t>(cut_off);
    std::vector<std::uint64_t> prev(m + 1, over);
    std::vector<std::uint64_t> cur(m + 1, over);
    for (std::size_t j = 0; j <= std::min(m, band); ++j)
        prev[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        // With a band of 3, row 5 covers columns 2 to 8, or up to `m` if that is smaller.
        const std::size_t low = i > band ? i - band : 0;
        const std::size_t high = std::min(m, i + band);
        // The cell left of the band still holds a value from two rows up.
        if (low > 0)
            cur[low - 1] = over;
        else
            cur[0] = std::min<std::uint64_t>(i, over);
        std::uint64_t row_best = low == 0 ? cur[0] : over;
        for (std::size_t j = std::max<std::size_t>(low, 1); j <= high; ++j) {
            // At the right edge, `prev[j]` may lie one past the previous row's band. No earlier
            // row reached that cell, so it still holds the initial `over` in whichever buffer is
            // read.
            const std::uint64_t substitution = prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitution, over});
            row_best = std::min(row_best, cur[j]);
        }
        // Every later cell is at least the best of this row.
        if (row_best >= over)
            return over;
        std::swap(prev, cur);
    }
    // After the swap the last finished row is in `prev`. If `x` is empty the loop never ran and
    // this is the first row, giving `m`.
    return std::min(prev[m], over);
}

} // namespace

// The exact distance without a cut-off: `kitten` to `sitting` is 3. Two rows are enough because a
// cell depends on its own row and the one above, so memory grows with the length of `b` while time
// grows with the product of both lengths.
std::uint64_t levenshtein_distance(std::string_view a, std::string_view b) {
    const auto x = code_points(a);
    const auto y = code_points(b);
    std::vector<std::uint64_t> prev(y.size() + 1);
    std::vector<std::uint64_t> cur(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j)
        prev[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::uint64_t substitution = prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitution});
        }
        std::swap(prev, cur);
    }
    return prev[y.size()];
}

// Agrees with `levenshtein_distance` up to `cut_off` and gives `cut_off + 1` beyond it: `kitten`
// to `sitting` with a cut-off of 1 returns 2, not 3.
std::uint64_t
bounded_levenshtein_distance(std::string_view a, std::string_view b, std::uint64_t cut_off) {
    return banded_distance(code_points(a), code_points(b), cut_off);
}

// Returns up to three command names, best first, in the contract's own spelling. Comparison
// ignores ASCII case. An empty query counts as the start of each name, so it yields the shortest
// names.
std::vector<std::string> suggest_env_command_names(const EnvContract& contract,
                                                   std::string_view query) {
    const std::u32string q = code_points(text::ascii_lower(query));
    std::vector<std::pair<std::uint64_t, std::string>> kept;
    for (const auto& command : contract.commands) {
        const std::u32string n = code_points(text::ascii_lower(command.name));
        if (n.size() > k_max_suggested_name_chars)
            continue;
        const std::uint64_t difference =
            n.size() > q.size() ? n.size() - q.size() : q.size() - n.size();
        // One is the other's start: the distance is the difference in length, and a
        // substring costs no penalty.
        if (starts_with(n, q) || starts_with(q, n)) {
            // The threshold does not apply here: `te` keeps `test-integration` with a score of 14,
            // though closer names sort ahead of it.
            kept.emplace_back(difference, command.name);
            continue;
        }
        // Otherwise only a score within the threshold keeps the name, and the distance is at
        // least the difference in length.
        if (difference > k_score_threshold)
            continue;
        const std::uint64_t distance = banded_distance(q, n, k_score_threshold);
        if (distance > k_score_threshold)
            continue;
        // Catches names contained elsewhere than at the start: `est` for `test` has distance 1 and
        // no penalty, so it scores 1.
        const bool overlap = n.find(q) != std::u32string::npos || q.find(n) != std::u32string::npos;
        const std::uint64_t score = distance + (overlap ? 0 : k_no_overlap_penalty);
        if (score <= k_score_threshold)
            kept.emplace_back(score, command.name);
    }
    // Pairs compare by score and then by name, so equal scores come out in alphabetical order
    // whatever the order in the contract.
    std::stable_sort(kept.begin(), kept.end());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kept.size() && i < 3; ++i)
        out.push_back(kept[i].second);
    return out;
}

// Builds the message from the suggestions: none leaves the plain sentence, one adds "Did you mean
// `a`?", and more add "Did you mean one of: `a`, `b`?". The command is repeated as the caller
// typed it.
EnvCommandNotFoundReport env_command_not_found_report(const EnvContract& contract,
                                                      std::string_view command) {
    EnvCommandNotFoundReport report;
    report.command = std::string(command);
    report.suggestions = suggest_env_command_names(contract, command);
    report.message = "env command `" + report.command + "` was not found in the env contract";
    if (report.suggestions.size() == 1) {
        report.message += ". Did you mean `" + report.suggestions[0] + "`?";
    } else if (report.suggestions.size() > 1) {
        std::string names;
        for (std::size_t i = 0; i < report.suggestions.size(); ++i)
            names += (i > 0 ? ", `" : "`") + report.suggestions[i] + "`";
        report.message += ". Did you mean one of: " + names + "?";
    }
    return report;
}

std::string env_command_not_found_message(const EnvContract& contract, std::string_view command) {
    return env_command_not_found_report(contract, command).message;
}

// Checks the whole contract first and filters afterwards, so the command's status comes from the
// same check as a full report. `env_names` and `vault_keys` are handed to that check as the names
// to look in.
Result<EnvCommandExplainReport>
explain_env_command_with_sources(const EnvContract& contract,
                                 const std::set<std::string>& env_names,
                                 const std::set<std::string>& vault_keys,
                                 std::string_view command) {
    EnvCheckReport check = check_with_sources(contract, env_names, vault_keys);
    // The match is exact and case-sensitive, unlike the suggestions: asking for `Test` when the
    // contract has `test` fails, but the error suggests `test`.
    const auto found = std::find_if(check.commands.begin(),
                                    check.commands.end(),
                                    [&](const auto& c) { return c.name == command; });
    if (found == check.commands.end())
        return fail(ZorvelError::invalid_command(env_command_not_found_message(contract, command)));
    const std::set<std::string> required(found->requires_.begin(), found->requires_.end());
    const std::set<std::string> missing(found->missing.begin(), found->missing.end());

    EnvCommandExplainReport report;
    report.project = contract.project;
    report.command = *found;
    for (const auto& v : check.variables) {
        if (required.contains(v.name))
            report.variables.push_back(v);
    }
    // An action is kept if it names this command or targets something the command is missing. Kept
    // actions are moved out of `check`, which is local; `found` points into `check.commands` and
    // is not affected.
    for (auto& a : check.repair_actions) {
        if ((a.command && *a.command == found->name) || missing.contains(a.target))
            report.repair_actions.push_back(std::move(a));
    }
    // Texts and groups are derived from the filtered actions, so both must follow the loop above.
    report.next_actions = action_texts(report.repair_actions);
    report.action_groups = env_action_groups(contract.project, report.repair_actions);
    return report;
}

// Uses the variable names of the current process as the environment to check against.
Result<EnvCommandExplainReport> explain_env_command(const EnvContract& contract,
                                                    const std::set<std::string>& vault_keys,
                                                    std::string_view command) {
    return explain_env_command_with_sources(contract, process_env_names(), vault_keys, command);
}

namespace {

constexpr auto k_env_command_explain_report_fields =
    std::tuple{fields::field("project", &EnvCommandExplainReport::project),
               fields::field("command", &EnvCommandExplainReport::command),
               fields::field("variables", &EnvCommandExplainReport::variables),
               fields::field("repair_actions", &EnvCommandExplainReport::repair_actions),
               fields::field("action_groups", &EnvCommandExplainReport::action_groups),
               fields::field("next_actions", &EnvCommandExplainReport::next_actions),
               fields::disclosure_flags<EnvCommandExplainReport>()};

// `env_command_not_found_report` sets just `command`, `suggestions` and `message`; the other
// members are written as the struct initialises them.
constexpr auto k_env_command_not_found_report_fields =
    std::tuple{fields::field("code", &EnvCommandNotFoundReport::code),
               fields::field("message", &EnvCommandNotFoundReport::message),
               fields::field("command", &EnvCommandNotFoundReport::command),
               fields::field("suggestions", &EnvCommandNotFoundReport::suggestions),
               fields::field("child_args_returned", &EnvCommandNotFoundReport::child_args_returned),
               fields::field("references_returned", &EnvCommandNotFoundReport::references_returned),
               fields::disclosure_flags<EnvCommandNotFoundReport>()};

} // namespace

json::OrderedJson to_json(const EnvCommandExplainReport& r) {
    return fields::write(r, k_env_command_explain_report_fields);
}

json::OrderedJson to_json(const EnvCommandNotFoundReport& r) {
    return fields::write(r, k_env_command_not_found_report_fields);
}

} // namespace zorvel::env
