/*
 * Decides whether an installed version falls inside a range written in one of several package
 * ecosystems' notations. The text is split at `||` into alternatives, those into clauses, and a
 * clause becomes a Bound with a low version and an optional exclusive high one. A version matches
 * when it meets all bounds of at least one alternative. Text that cannot be read makes the whole
 * answer none, which keeps "does not match" apart from "cannot say".
 */
#include "setup/text_detail.hpp"

#include <zorvel/setup/version_range.hpp>

#include <string>
#include <vector>

namespace zorvel::setup {

namespace {

using Version = std::vector<unsigned long>;

// Dotted decimal components, a leading `v` allowed; none for anything else.
std::optional<Version> parse_version(std::string_view text) {
    if (text.starts_with('v'))
        text.remove_prefix(1);
    Version out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part =
            text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // An empty part rejects "", "1." and "1..2". Nine digits at most keep the value within
        // 999999999, which fits an unsigned long even at 32 bits.
        if (part.empty() || part.size() > 9)
            return std::nullopt;
        unsigned long value = 0;
        for (char c : part) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        out.push_back(value);
        if (dot == std::string_view::npos)
            return out;
        start = dot + 1;
    }
}

// Missing components count as zero, so 1.2 equals 1.2.0 and is below 1.2.1.
int compare(const Version& a, const Version& b) {
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const unsigned long x = i < a.size() ? a[i] : 0;
        const unsigned long y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// The first version past every release that starts with the first `count` components.
Version bump(Version v, std::size_t count) {
    // Cutting drops the finer components: 1.15.2 with count 2 gives 1.16. A larger count pads with
    // zeros first: 1.2 with 3 gives 1.2.1. The count must be at least 1, since back() needs an
    // element.
    v.resize(count);
    v.back() += 1;
    return v;
}

struct Bound {
    Version low;
    std::optional<Version> high{}; // exclusive
    bool low_inclusive = true;
    bool exact = false;
};

// One clause as lower and upper bounds; none for a clause this reader does not know.
std::optional<std::vector<Bound>> clause(std::string_view text) {
    // Longer operators stand before the shorter ones they begin with; otherwise `>=1.2` would
    // match `>` and leave `=1.2`, which is no version.
    for (std::string_view op : {"~>", ">=", "<=", "==", "~=", ">", "<", "=", "^", "~"}) {
        if (!text.starts_with(op))
            continue;
        const auto v = parse_version(text.substr(op.size()));
        if (!v)
            return std::nullopt;
        if (op == ">=")
            return std::vector<Bound>{{.low = *v}};
        if (op == ">")
            return std::vector<Bound>{{.low = *v, .low_inclusive = false}};
        if (op == "<")
            return std::vector<Bound>{{.low = {0}, .high = *v}};
        // The high end is exclusive, so `<=1.2` becomes "below 1.2.1": 1.2.0 passes, 1.2.1 does
        // not.
        if (op == "<=")
            return std::vector<Bound>{{.low = {0}, .high = bump(*v, v->size() + 1)}};
        if (op == "==" || op == "=")
            return std::vector<Bound>{{.low = *v, .high = bump(*v, v->size())}};
        // Elixir's and Ruby's pessimistic `~> 1.15` is Python's `~= 1.15`.
        if (op == "~=" || op == "~>") {
            // The last component is dropped before the bump, so a single one would leave nothing
            // to raise. `~>1.15` ends before 2, `~>1.15.2` before 1.16.
            if (v->size() < 2)
                return std::nullopt;
            return std::vector<Bound>{{.low = *v, .high = bump(*v, v->size() - 1)}};
        }
        if (op == "^") {
            // Keeps everything up to the first non-zero component: `^1.2.3` ends before 2,
            // `^0.2.3` before 0.3, `^0.0.3` before 0.0.4.
            std::size_t keep = 1;
            while (keep < v->size() && (*v)[keep - 1] == 0)
                ++keep;
            return std::vector<Bound>{{.low = *v, .high = bump(*v, keep)}};
        }
        // `~1.2.3` keeps the minor, `~1` the major.
        return std::vector<Bound>{{.low = *v, .high = bump(*v, v->size() > 1 ? 2 : 1)}};
    }
    // A bare version is the release it names and every one below it that it prefixes.
    const auto v = parse_version(text);
    if (!v)
        return std::nullopt;
    return std::vector<Bound>{{.low = *v, .high = bump(*v, v->size())}};
}

std::optional<std::vector<Bound>> parse_range(std::string_view range) {
    // `>= 3.11` and `>=3.11` alike; clauses split at commas and blanks.
    std::vector<std::string> pieces;
    std::string current;
    const auto flush = [&] {
        if (!current.empty())
            pieces.push_back(std::move(current));
        current.clear();
    };
    for (char c : range) {
        if (c == ',' || c == ' ' || c == '\t') {
            flush();
            continue;
        }
        current.push_back(c);
    }
    flush();
    // An operator standing alone belongs to the version after it.
    std::vector<std::string> clauses;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // A piece without digits is glued to the next one, so `>=` and `3.11` become `>=3.11`.
        // `1.2 - 1.4` turns into `1.2` and `-1.4`, and the second makes the range unreadable.
        const bool operator_only =
            pieces[i].find_first_of("0123456789") == std::string::npos && i + 1 < pieces.size();
        if (operator_only) {
            clauses.push_back(pieces[i] + pieces[i + 1]);
            ++i;
        } else {
            clauses.push_back(pieces[i]);
        }
    }
    if (clauses.empty())
        return std::nullopt;
    std::vector<Bound> out;
    for (const std::string& text : clauses) {
        auto bounds = clause(text);
        if (!bounds)
            return std::nullopt;
        out.insert(out.end(), bounds->begin(), bounds->end());
    }
    return out;
}

// The alternatives of `a || b`, each a range of its own; none when one is empty.
std::optional<std::vector<std::vector<Bound>>> parse_alternatives(std::string_view range) {
    std::vector<std::vector<Bound>> out;
    while (true) {
        const std::size_t bar = range.find("||");
        // With no bar left, substr takes the whole rest. An empty side, as in `1.2 ||`, makes the
        // entire text unreadable.
        auto bounds = parse_range(range.substr(0, bar));
        if (!bounds)
            return std::nullopt;
        out.push_back(std::move(*bounds));
        if (bar == std::string_view::npos)
            return out;
        range.remove_prefix(bar + 2);
    }
}

} // namespace

std::optional<bool> version_range_matches(std::string_view range, std::string_view installed) {
    const auto alternatives = parse_alternatives(range);
    const auto have = parse_version(installed);
    // An installed version with a suffix, such as 1.2.0-rc1, does not parse and gives none rather
    // than false.
    if (!alternatives || !have)
        return std::nullopt;
    for (const auto& bounds : *alternatives) {
        bool met = true;
        for (const Bound& b : bounds) {
            // `>=3.9,<3.12` is two bounds and 3.11 lies inside both; 3.12 equals the exclusive
            // high end and fails.
            const int low = compare(*have, b.low);
            if (low < 0 || (low == 0 && !b.low_inclusive))
                met = false;
            if (b.high && compare(*have, *b.high) >= 0)
                met = false;
        }
        if (met)
            return true;
    }
    return false;
}

bool version_range_comparable(std::string_view range) {
    return parse_alternatives(range).has_value();
}

} // namespace zorvel::setup
