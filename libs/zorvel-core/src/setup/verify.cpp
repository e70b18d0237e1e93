/*
 * Compares the versions a project declares with the versions its tools report, and produces a
 * report that can be written as JSON and read back. Detection supplies the tools, probe_check
 * turns each requirement into one status, and pins that nothing compares are added as
 * "not_checked". The mismatches of the latest run are remembered per project root under a mutex,
 * and remembered_mismatches returns those that still fit the current checks. The fingerprint
 * functions hash the same detection result together with the identity of the executables, so that
 * a stored report can be tied to the state it was made from.
 */
#include "setup/json_detail.hpp"
#include "setup/shim_detail.hpp"
#include "setup/text_detail.hpp"

#include <zorvel/setup/ecosystem_files.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/setup/verify.hpp>
#include <zorvel/setup/version_probe.hpp>
#include <zorvel/setup/version_range.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>

#include <sys/stat.h>

namespace zorvel::setup {

namespace {

using detail::Field;

// The identity of the file itself: one replaced in place at the same path (an upgrade
// that rewrites or renames over it) is another executable too. The change time moves on
// every rewrite, even one that restores the old size and modification time.
std::string file_identity_text(const std::filesystem::path& path) {
    // `stat` follows links, so the numbers are those of the file a link leads to. An empty text
    // stands for a file that cannot be examined.
    struct stat st {};

    if (::stat(path.c_str(), &st) != 0)
        return {};
    const auto ns = [](const struct timespec& t) {
        return std::to_string(t.tv_sec) + '.' + std::to_string(t.tv_nsec);
    };
    // The separators keep neighbouring numbers apart: without them, inode 12 with size 3 and inode
    // 1 with size 23 would read the same.
    return std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':'
           + std::to_string(st.st_size) + ':' + ns(st.st_mtim) + ':' + ns(st.st_ctim);
}

// Which file the command runs: a changed search path, a switched link (an alternatives
// link) or a shim now handing over to another install must not find the report of another
// executable.
std::string resolved_executable_text(const std::filesystem::path& root,
                                     std::string_view command,
                                     const std::vector<std::filesystem::path>& path_entries) {
    // Only the first word is looked up, as the rest are arguments: for "corepack pnpm exec node"
    // it is `corepack` that is resolved. A blank command, or one not found, gives an empty text.
    const auto pieces = detail::split_whitespace(command);
    if (pieces.empty())
        return {};
    const auto found = resolve_executable_in_paths(pieces.front(), path_entries);
    if (!found)
        return {};
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(*found, ec);
    // Holds both the path as found and the path behind its links, so a change of either shows. If
    // the links cannot be resolved, that part is empty and the others still count.
    return found->string() + '\0' + (ec ? std::string() : target.string()) + '\0'
           + file_identity_text(*found) + '\0' + detail::shim_target_identity(*found, root);
}

bool is_toolchain_manager_only(std::string_view command) {
    const std::string_view trimmed = text::trim(command);
    // The space after the name matters: "rustup --version" is the toolchain manager, while
    // "rustup-init" is not.
    return trimmed == "rustup" || trimmed.starts_with("rustup ");
}

// Gives one requirement its status. The cases are tried in a fixed order: a pin that cannot be
// compared, a missing command, a command that would report another product's version, and then the
// outcome of running it. Only the last step starts the version command.
SetupVersionVerifyCheck probe_check(const std::filesystem::path& root,
                                    const SetupToolCheck& tool,
                                    const SetupVersionRequirement& requirement,
                                    const std::vector<std::filesystem::path>& paths) {
    const std::optional<std::string> command = tool.available_command;
    const std::optional<std::string> expected =
        normalized_numeric_requirement(requirement.requirement);
    // A range that can be compared is; any other pin is named as not checked, never met.
    const std::string range = comparable_range(requirement);
    if (!expected && !version_range_comparable(range))
        return version_verify_check(requirement,
                                    command,
                                    std::nullopt,
                                    "unsupported_requirement",
                                    "the pin `" + secrets::shown_text(requirement.requirement)
                                        + "` from `" + requirement.source
                                        + "` is not a version or range Larkspan compares; it "
                                          "was not checked");
    // Comes after the pin test, so a missing tool with a pin that cannot be compared is reported
    // as "unsupported_requirement", not "unavailable".
    if (!command)
        return version_verify_check(
            requirement,
            std::nullopt,
            std::nullopt,
            "unavailable",
            tool.unavailable_reason.value_or("setup tool command was not found on PATH"));
    // `rustup --version` names rustup's own release, never the toolchain's; with no rustc
    // on the search path the installed Rust version is unknown rather than a mismatch.
    if (is_toolchain_manager_only(*command))
        return version_verify_check(requirement,
                                    command,
                                    std::nullopt,
                                    "unknown",
                                    "only the toolchain manager was found; the installed "
                                    "toolchain version could not be checked");
    // `flutter --version` names Flutter's release first; the Dart SDK inside it is another.
    if (requirement.tool == "dart" && std::filesystem::path(*command).filename() == "flutter")
        return version_verify_check(requirement,
                                    command,
                                    std::nullopt,
                                    "unknown",
                                    "only Flutter was found; the Dart SDK version it carries "
                                    "was not checked");
    const VersionCommandOutcome outcome = run_version_command(root, *command, paths);
    // Every outcome except Version returns at once without an installed version, so the comparison
    // below can rely on `outcome.version`.
    switch (outcome.status) {
    case VersionCommandStatus::Unparseable:
        return version_verify_check(
            requirement,
            command,
            std::nullopt,
            "unparseable",
            "tool version command completed but no version token was parsed");
    case VersionCommandStatus::Failed:
        return version_verify_check(
            requirement, command, std::nullopt, "command_failed", "tool version command failed");
    case VersionCommandStatus::TimedOut:
        return version_verify_check(
            requirement, command, std::nullopt, "timed_out", "tool version command timed out");
    case VersionCommandStatus::NotInstalled:
        // Needing a download is what "not installed" means; the reason says what is missing.
        return version_verify_check(
            requirement, command, std::nullopt, "unavailable", outcome.reason);
    // Kept apart from Failed so that the status and the outcome's own reason tell a refused
    // command from one that ran and failed.
    case VersionCommandStatus::Refused:
        return version_verify_check(requirement, command, std::nullopt, "refused", outcome.reason);
    case VersionCommandStatus::Version:
        break;
    }
    // The output goes through the same normalization as the pin, so both sides have one form
    // before they are compared.
    const auto actual = normalized_numeric_requirement(outcome.version);
    // A plain version takes precedence over a range. An installed version that cannot be
    // normalized, or a range comparison without an answer, counts as a mismatch and never as a
    // match.
    const bool match = actual
                       && (expected ? version_pin_matches(*expected, *actual)
                                    : version_range_matches(range, *actual).value_or(false));
    return version_verify_check(requirement,
                                command,
                                outcome.version,
                                match ? "match" : "mismatch",
                                outcome.version
                                    + (match ? " matches declared " : " does not match declared ")
                                    + requirement.requirement);
}

// Reads one check from an object or from an array. The number in each Field is the position in the
// array form, so it must follow the order of the written fields; the first field that fails ends
// the read.
Result<SetupVersionVerifyCheck> read_check(const json::Json& value) {
    ZORVEL_TRY(detail::expect_record(value, "struct SetupVersionVerifyCheck", true));
    // The length is tested up front, so a short array fails with one clear message instead of an
    // error about whichever position is missing. All 11 positions are needed here, the optional
    // fields included.
    if (value.is_array() && value.size() < 11)
        return fail(
            ZorvelError::json("invalid length " + std::to_string(value.size())
                              + ", expected struct SetupVersionVerifyCheck with 11 elements"));
    SetupVersionVerifyCheck check;
    ZORVEL_TRY_ASSIGN(check.tool, detail::read_string(value, Field{"tool", 0}));
    ZORVEL_TRY_ASSIGN(check.command, detail::read_optional_string(value, Field{"command", 1}));
    ZORVEL_TRY_ASSIGN(check.requirement, detail::read_string(value, Field{"requirement", 2}));
    ZORVEL_TRY_ASSIGN(check.source, detail::read_string(value, Field{"source", 3}));
    ZORVEL_TRY_ASSIGN(check.manager, detail::read_optional_string(value, Field{"manager", 4}));
    ZORVEL_TRY_ASSIGN(check.installed_version,
                      detail::read_optional_string(value, Field{"installed_version", 5}));
    ZORVEL_TRY_ASSIGN(check.status, detail::read_string(value, Field{"status", 6}));
    ZORVEL_TRY_ASSIGN(check.message, detail::read_string(value, Field{"message", 7}));
    ZORVEL_TRY_ASSIGN(check.file_contents_returned,
                      detail::read_bool(value, Field{"file_contents_returned", 8}));
    ZORVEL_TRY_ASSIGN(check.secret_values_returned,
                      detail::read_bool(value, Field{"secret_values_returned", 9}));
    ZORVEL_TRY_ASSIGN(check.command_output_returned,
                      detail::read_bool(value, Field{"command_output_returned", 10}));
    return check;
}

// Splits at dots and keeps empty parts: "20.11" gives "20" and "11", "1." gives "1" and "", and an
// empty text gives one empty part. The result is never empty, and its views point into `version`.
std::vector<std::string_view> components(std::string_view version) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = version.find('.', start);
        // With no further dot the length passed is `npos`, which takes the rest of the text.
        out.push_back(version.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos)
            return out;
        start = dot + 1;
    }
}

// An empty part is not a number, which keeps pins such as "3." from being treated as partial
// versions.
bool all_digits(std::string_view text) {
    return !text.empty()
           && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// A pin of one or two numbers matches any release below it: "3.12" accepts "3.12.4", while "3.1"
// does not, since whole parts are compared and "1" is not "12". A pin such as "3.12.4" matches
// only the identical text.
bool version_pin_matches(std::string_view pin, std::string_view installed) {
    if (pin == installed)
        return true;
    const auto wanted = components(pin);
    const auto have = components(installed);
    // Only a plain major or major.minor pin is partial; anything longer is exact.
    if (wanted.size() >= 3 || !std::all_of(wanted.begin(), wanted.end(), all_digits))
        return false;
    // The installed version must be longer than the pin. With equal lengths the parts can only
    // differ here, since identical texts have already returned true.
    if (have.size() <= wanted.size())
        return false;
    for (std::size_t i = 0; i < have.size(); ++i) {
        // Parts covered by the pin must be equal, and the remaining ones must be plain numbers. A
        // pin of "3.13" thus rejects "3.13.0rc1", as "0rc1" is not all digits.
        if (i < wanted.size() ? have[i] != wanted[i] : !all_digits(have[i]))
            return false;
    }
    return true;
}

// Copies tool, requirement, source and manager unchanged from the requirement.
// remembered_mismatches compares these same four to recognize a check later, so rewording one of
// them here would break that match. Fields not named keep the defaults of the struct.
SetupVersionVerifyCheck version_verify_check(const SetupVersionRequirement& requirement,
                                             std::optional<std::string> command,
                                             std::optional<std::string> installed_version,
                                             std::string status,
                                             std::string message) {
    return SetupVersionVerifyCheck{
        .tool = requirement.tool,
        .command = std::move(command),
        .requirement = requirement.requirement,
        .source = requirement.source,
        .manager = requirement.manager,
        .installed_version = std::move(installed_version),
        .status = std::move(status),
        .message = std::move(message),
    };
}

// Detects the tools on the given search path, then probes them with that same path, so that the
// command found and the command run agree. Two requirements on one tool give two checks.
SetupVersionVerifyReport
verify_setup_versions_with_paths(const std::filesystem::path& root,
                                 const std::vector<std::filesystem::path>& path_entries) {
    const SetupReport report = detect_setup_with_paths(root, path_entries);
    SetupVersionVerifyReport out;
    out.path = display_path(root);
    for (const SetupToolCheck& tool : report.tool_checks) {
        for (const SetupVersionRequirement& requirement : tool.version_requirements)
            out.checks.push_back(probe_check(root, tool, requirement, path_entries));
    }
    // A pin nothing compares is named here too, never left out of the count's silence.
    for (UncheckedPin& pin :
         unchecked_version_pins(root, project_files(report), report.tool_checks))
        if (!pin.carried)
            out.checks.push_back(SetupVersionVerifyCheck{.tool = std::move(pin.tool),
                                                         .command = std::nullopt,
                                                         .requirement = "",
                                                         .source = std::move(pin.file),
                                                         .manager = std::nullopt,
                                                         .installed_version = std::nullopt,
                                                         .status = "not_checked",
                                                         .message = std::move(pin.note)});
    // Counted once the list is complete. Only statuses that came from a real comparison count as
    // checked: one match, one mismatch and one "timed_out" give a checked count of 2 and a
    // mismatch count of 1.
    for (const auto& check : out.checks) {
        if (check.status == "match" || check.status == "mismatch")
            ++out.checked_count;
        if (check.status == "mismatch")
            ++out.mismatch_count;
    }
    // Called also when nothing differs, because that is what clears the mismatches of an earlier
    // run.
    remember_verification(root, out);
    return out;
}

namespace {

// Gives one key to different spellings of a root, such as a path through a link and the direct
// one. A path that cannot be resolved is only normalized as text. Storing and looking up must both
// use this function.
std::string remembered_key(const std::filesystem::path& root) {
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(root, ec);
    return (ec ? root : canonical).lexically_normal().generic_string();
}

// `lock` guards `mismatches`. A root appears in the map only while its latest verification had a
// mismatch, so no entry holds an empty list.
struct Remembered {
    std::mutex lock;
    std::map<std::string, std::vector<SetupVersionVerifyCheck>> mismatches;
};

Remembered& remembered() {
    // Created on first use, which the language makes safe between threads, and kept until the
    // process ends. Nothing here is written to disk.
    static Remembered r;
    return r;
}

} // namespace

// Replaces what was known about the root instead of adding to it, so the latest report decides.
void remember_verification(const std::filesystem::path& root,
                           const SetupVersionVerifyReport& report) {
    std::vector<SetupVersionVerifyCheck> found;
    // The filtering is done before the lock is taken, so other threads wait only for the change to
    // the map.
    for (const auto& check : report.checks)
        if (check.status == "mismatch")
            found.push_back(check);
    auto& r = remembered();
    const std::lock_guard guard(r.lock);
    if (found.empty())
        r.mismatches.erase(remembered_key(root));
    else
        r.mismatches[remembered_key(root)] = std::move(found);
}

// Returns the remembered mismatches that the current checks still support, without running a
// version command. An entry that no longer fits is left out of the result but stays in the map
// until the next verification of that root.
std::vector<SetupVersionVerifyCheck>
remembered_mismatches(const std::filesystem::path& root,
                      const std::vector<SetupToolCheck>& checks) {
    std::vector<SetupVersionVerifyCheck> known;
    {
        // The list is copied inside this block so that the lock is released before the
        // comparisons, which then work on a private copy.
        auto& r = remembered();
        const std::lock_guard guard(r.lock);
        const auto it = r.mismatches.find(remembered_key(root));
        if (it == r.mismatches.end())
            return {};
        known = it->second;
    }
    std::vector<SetupVersionVerifyCheck> out;
    for (auto& mismatch : known) {
        const bool still =
            std::any_of(checks.begin(), checks.end(), [&](const SetupToolCheck& tool) {
                // The same requirement served by another command says nothing about the old
                // result. If `node` was probed and the check now uses `pnpm exec node`, the
                // mismatch is dropped.
                if (tool.available_command != mismatch.command)
                    return false;
                return std::any_of(tool.version_requirements.begin(),
                                   tool.version_requirements.end(),
                                   [&](const SetupVersionRequirement& r) {
                                       // All four must agree. After a pin is changed from 20 to 22
                                       // the old mismatch finds no equal requirement and
                                       // disappears, even if the new pin would fail too.
                                       return r.tool == mismatch.tool
                                              && r.requirement == mismatch.requirement
                                              && r.source == mismatch.source
                                              && r.manager == mismatch.manager;
                                   });
            });
        if (still)
            out.push_back(std::move(mismatch));
    }
    return out;
}

SetupVersionVerifyReport verify_setup_versions(const std::filesystem::path& root) {
    return verify_setup_versions_with_paths(root, current_path_entries());
}

// Hashes one line for each requirement, with its tool, command and executable identity, and one
// for each unchecked pin. A tool without version requirements adds no line, so its coming or going
// leaves the fingerprint as it is unless it changes the unchecked pins.
std::string
setup_version_cache_fingerprint_with_paths(const std::filesystem::path& root,
                                           const std::vector<std::filesystem::path>& path_entries) {
    const SetupReport report = detect_setup_with_paths(root, path_entries);
    std::vector<std::string> lines;
    for (const SetupToolCheck& tool : report.tool_checks) {
        for (const SetupVersionRequirement& requirement : tool.version_requirements) {
            const std::string command = tool.available_command.value_or("");
            const std::string manager = requirement.manager.value_or("");
            const std::string executable = resolved_executable_text(root, command, path_entries);
            // These are views into the strings declared just above and into the report, so the
            // line has to be put together within the same pass of the loop.
            const std::string_view fields[] = {tool.name,
                                               tool.available ? "true" : "false",
                                               command,
                                               requirement.tool,
                                               requirement.requirement,
                                               requirement.source,
                                               manager,
                                               executable};
            std::string line;
            // The zero byte between fields keeps their borders in the hash: "ab" and "c" must not
            // give the same line as "a" and "bc".
            for (std::size_t i = 0; i < std::size(fields); ++i) {
                if (i > 0)
                    line.push_back('\0');
                line.append(fields[i]);
            }
            lines.push_back(std::move(line));
        }
    }
    for (const UncheckedPin& pin :
         unchecked_version_pins(root, project_files(report), report.tool_checks))
        lines.push_back("not_checked" + std::string(1, '\0') + pin.file + '\0' + pin.tool);
    // Sorted so that the hash depends on what was detected and not on the order in which it was
    // listed.
    std::sort(lines.begin(), lines.end());
    Sha256 digest;
    for (const std::string& line : lines) {
        digest.update(line);
        // The length is given explicitly, because a view built from the literal alone would stop
        // at the zero byte and add nothing to the hash.
        digest.update(std::string_view("\0", 1));
    }
    const auto bytes = digest.finish();
    return hex_encode(bytes);
}

std::string setup_version_cache_fingerprint(const std::filesystem::path& root) {
    return setup_version_cache_fingerprint_with_paths(root, current_path_entries());
}

namespace {

// The order has to agree with the positions in read_check. The disclosure flags stand where it
// reads `file_contents_returned` and `secret_values_returned`, at 8 and 9, which leaves 10 for
// `command_output_returned`.
constexpr auto k_setup_version_verify_check_fields = std::tuple{
    fields::field("tool", &SetupVersionVerifyCheck::tool),
    fields::field("command", &SetupVersionVerifyCheck::command),
    fields::field("requirement", &SetupVersionVerifyCheck::requirement),
    fields::field("source", &SetupVersionVerifyCheck::source),
    fields::field("manager", &SetupVersionVerifyCheck::manager),
    fields::field("installed_version", &SetupVersionVerifyCheck::installed_version),
    fields::field("status", &SetupVersionVerifyCheck::status),
    fields::field("message", &SetupVersionVerifyCheck::message),
    fields::disclosure_flags<SetupVersionVerifyCheck>(),
    fields::field("command_output_returned", &SetupVersionVerifyCheck::command_output_returned)};

// Same rule as above, with read_setup_version_verify_report as the counterpart. The cache fields
// stay at the end, where the reader expects them at positions 7 and 8; a new field placed before
// them would shift both.
constexpr auto k_setup_version_verify_report_fields = std::tuple{
    fields::field("path", &SetupVersionVerifyReport::path),
    fields::field("checked_count", &SetupVersionVerifyReport::checked_count),
    fields::field("mismatch_count", &SetupVersionVerifyReport::mismatch_count),
    fields::field("checks", &SetupVersionVerifyReport::checks),
    fields::disclosure_flags<SetupVersionVerifyReport>(),
    fields::field("command_output_returned", &SetupVersionVerifyReport::command_output_returned),
    fields::field("cache_hit", &SetupVersionVerifyReport::cache_hit),
    fields::field("cache_age_seconds", &SetupVersionVerifyReport::cache_age_seconds)};

} // namespace

json::OrderedJson to_json(const SetupVersionVerifyCheck& check) {
    return fields::write(check, k_setup_version_verify_check_fields);
}

json::OrderedJson to_json(const SetupVersionVerifyReport& report) {
    return fields::write(report, k_setup_version_verify_report_fields);
}

std::string setup_version_verify_report_json_text(const SetupVersionVerifyReport& report) {
    return json::dump_compact(to_json(report));
}

// Parses a report written as an object or an array. It only builds the value: the mismatches in it
// are not remembered, and the counts are taken as written rather than computed again from the
// checks.
Result<SetupVersionVerifyReport> read_setup_version_verify_report(std::string_view text) {
    ZORVEL_TRY_ASSIGN(const json::Json value, json::parse(text));
    ZORVEL_TRY(detail::expect_record(value, "struct SetupVersionVerifyReport", true));
    // Seven positions reach up to `command_output_returned`, so an array that ends before the
    // cache fields passes this test.
    if (value.is_array() && value.size() < 7)
        return fail(
            ZorvelError::json("invalid length " + std::to_string(value.size())
                              + ", expected struct SetupVersionVerifyReport with 9 elements"));
    SetupVersionVerifyReport report;
    ZORVEL_TRY_ASSIGN(report.path, detail::read_string(value, Field{"path", 0}));
    ZORVEL_TRY_ASSIGN(report.checked_count, detail::read_u64(value, Field{"checked_count", 1}));
    ZORVEL_TRY_ASSIGN(report.mismatch_count, detail::read_u64(value, Field{"mismatch_count", 2}));
    ZORVEL_TRY_ASSIGN(const json::Json* checks, detail::read_array(value, Field{"checks", 3}));
    // One check that cannot be read fails the whole report, so a caller never gets a list with
    // entries silently left out. `checks` points into `value`, which has to stay alive during the
    // loop.
    for (const auto& item : *checks) {
        ZORVEL_TRY_ASSIGN(SetupVersionVerifyCheck check, read_check(item));
        report.checks.push_back(std::move(check));
    }
    ZORVEL_TRY_ASSIGN(report.file_contents_returned,
                      detail::read_bool(value, Field{"file_contents_returned", 4}));
    ZORVEL_TRY_ASSIGN(report.secret_values_returned,
                      detail::read_bool(value, Field{"secret_values_returned", 5}));
    ZORVEL_TRY_ASSIGN(report.command_output_returned,
                      detail::read_bool(value, Field{"command_output_returned", 6}));
    // Looked up first because the field may be absent; `cache_hit` then keeps its default instead
    // of failing the read.
    if (detail::find_field(value, Field{"cache_hit", 7})) {
        ZORVEL_TRY_ASSIGN(report.cache_hit, detail::read_bool(value, Field{"cache_hit", 7}));
    }
    ZORVEL_TRY_ASSIGN(report.cache_age_seconds,
                      detail::read_optional_i64(value, Field{"cache_age_seconds", 8}));
    return report;
}

} // namespace zorvel::setup
