#include "fuzz_targets.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace larkspan::fuzz {

std::span<const FuzzTarget> fuzz_targets() {
    static constexpr std::array targets{
        FuzzTarget{"json_rpc_line", &json_rpc_line},
        FuzzTarget{"yaml_document", &yaml_document},
        FuzzTarget{"workspace_manifest", &workspace_manifest},
        FuzzTarget{"env_contract", &env_contract},
        FuzzTarget{"agent_tool_policy", &agent_tool_policy},
        FuzzTarget{"cloud_policy", &cloud_policy},
        FuzzTarget{"rule_file", &rule_file},
        FuzzTarget{"glob", &glob},
        FuzzTarget{"age_header", &age_header},
        FuzzTarget{"json_rpc_line_write", &json_rpc_line_write},
        FuzzTarget{"placeholder_manifest", &placeholder_manifest},
        FuzzTarget{"placeholder_manifest_quick", &placeholder_manifest_quick},
        FuzzTarget{"placeholder_index_file", &placeholder_index_file},
        FuzzTarget{"setup_files", &setup_files},
        FuzzTarget{"hosted_vault_files", &hosted_vault_files},
        FuzzTarget{"sync_config", &sync_config},
        FuzzTarget{"daemon_reply", &daemon_reply},
        FuzzTarget{"reply_screen", &reply_screen},
        FuzzTarget{"s3_error_reply", &s3_error_reply},
        FuzzTarget{"git_status_output", &git_status_output},
        FuzzTarget{"git_repo_files", &git_repo_files},
        FuzzTarget{"daemon_token_file", &daemon_token_file},
        FuzzTarget{"daemon_http_reply", &daemon_http_reply},
        FuzzTarget{"s3_get_reply", &s3_get_reply},
        FuzzTarget{"git_config", &git_config},
        FuzzTarget{"git_config_listing", &git_config_listing},
        FuzzTarget{"git_dir_files", &git_dir_files},
        FuzzTarget{"daemon_endpoint_file", &daemon_endpoint_file},
        FuzzTarget{"setup_project", &setup_project},
        FuzzTarget{"setup_file_check", &setup_file_check},
        FuzzTarget{"name_fold", &name_fold},
        FuzzTarget{"file_name", &file_name},
        FuzzTarget{"snapshot_stamps_file", &snapshot_stamps_file},
        FuzzTarget{"state_database_file", &state_database_file},
        FuzzTarget{"secret_form", &secret_form},
        FuzzTarget{"content_secret", &content_secret},
        FuzzTarget{"vouch_files", &vouch_files},
        FuzzTarget{"sandbox_host_message", &sandbox_host_message},
#ifdef LARKSPAN_FUZZ_DESKTOP
        FuzzTarget{"desktop_daemon_reply", &desktop_daemon_reply},
        FuzzTarget{"hosted_reply", &hosted_reply},
#endif
    };
    return targets;
}

bool reach_log_wanted() {
    static const bool wanted = std::getenv("LARKSPAN_FUZZ_REACH_LOG") != nullptr;
    return wanted;
}

void append_reach_log(std::string_view line) {
    if (!reach_log_wanted())
        return;
    // One write per line on a file opened to append: lines of several processes never mix.
    const int fd = ::open(
        std::getenv("LARKSPAN_FUZZ_REACH_LOG"), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::string text(line);
    text.push_back('\n');
    const bool written =
        fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        ::close(fd);
    if (!written)
        property_broken("the reach log could not be written");
}

void property_broken(std::string_view what) {
    std::fprintf(
        stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

} // namespace larkspan::fuzz
