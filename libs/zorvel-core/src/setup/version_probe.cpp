#include "setup/text_detail.hpp"

#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/setup/version_probe.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/support/text.hpp>

#include <chrono>

extern char** environ;

namespace zorvel::setup {

namespace {

constexpr std::chrono::milliseconds k_probe_deadline{2000};
constexpr std::uint64_t k_max_probe_output = 1024 * 1024;

bool is_trimmed_char(char c) {
    return c == '"' || c == '\'' || c == '(' || c == ')' || c == ',' || c == ':' || c == ';'
           || c == '[' || c == ']';
}

bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+'
           || c == '-' || c == '.';
}

} // namespace

std::optional<std::string> parse_version_token(std::string_view output) {
    for (std::string_view piece : detail::split_whitespace(output)) {
        while (!piece.empty() && is_trimmed_char(piece.front()))
            piece.remove_prefix(1);
        while (!piece.empty() && is_trimmed_char(piece.back()))
            piece.remove_suffix(1);
        while (!piece.empty() && piece.front() == 'v')
            piece.remove_prefix(1);
        if (piece.empty() || piece.front() < '0' || piece.front() > '9')
            continue;
        if (piece.find('.') == std::string_view::npos)
            continue;
        bool valid = true;
        for (char c : piece)
            valid = valid && is_token_char(c);
        if (valid)
            return std::string(piece);
    }
    return std::nullopt;
}

std::vector<std::string> probe_withheld_variables() {
    std::vector<std::string> names;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view assignment(*entry);
        const std::string_view name = assignment.substr(0, assignment.find('='));
        if (name == "ZORVEL_DAEMON_TOKEN" || name == "ZORVEL_VAULT_PASSPHRASE"
            || (detail::starts_with(name, "ZORVEL_") && name.size() >= 13
                && name.ends_with("_VALUE")))
            names.emplace_back(name);
    }
    return names;
}

VersionCommandOutcome run_version_command(const std::filesystem::path& root,
                                          std::string_view command,
                                          const std::vector<std::filesystem::path>& paths) {
    const auto pieces = detail::split_whitespace(command);
    const std::string program = pieces.empty() ? std::string(command) : std::string(pieces.front());
    // Only what the given search path resolves is run, never a bare name the runner would
    // look up again on the inherited PATH.
    const auto found = resolve_executable_in_paths(program, paths);
    if (!found)
        return {VersionCommandStatus::Failed, {}};

    process::RunOptions options;
    options.argv.push_back(found->string());
    for (std::size_t i = 1; i < pieces.size(); ++i)
        options.argv.emplace_back(pieces[i]);
    options.argv.emplace_back("--version");
    options.cwd = root;
    options.timeout = k_probe_deadline;
    options.max_output_bytes = k_max_probe_output;
    // A probe answers and is gone: a daemon it forked must not outlive it.
    options.end_group_on_exit = true;
    for (auto& name : probe_withheld_variables())
        options.env.emplace(std::move(name), std::nullopt);

    auto result = process::run(options);
    if (!result)
        return {VersionCommandStatus::Failed, {}};
    if (result->timed_out)
        return {VersionCommandStatus::TimedOut, {}};
    if (result->exit_code != 0)
        return {VersionCommandStatus::Failed, {}};
    auto token = parse_version_token(text::lossy_utf8(result->stdout_data));
    if (!token)
        token = parse_version_token(text::lossy_utf8(result->stderr_data));
    if (!token)
        return {VersionCommandStatus::Unparseable, {}};
    return {VersionCommandStatus::Version, std::move(*token)};
}

} // namespace zorvel::setup
