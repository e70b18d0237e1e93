// The fuzz targets: one function per reader of outside input. libFuzzer drives each one in
// the clang fuzz build (fuzz_entry.cpp); the normal suite replays the committed corpora
// through the same functions (replay_main.cpp). A target returns 0 and reports a broken
// property by aborting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace larkspan::fuzz {

using FuzzFunction = int (*)(const std::uint8_t* data, std::size_t size);

struct FuzzTarget {
    std::string_view name;
    FuzzFunction run;
};

int json_rpc_line(const std::uint8_t* data, std::size_t size);
int yaml_document(const std::uint8_t* data, std::size_t size);
int workspace_manifest(const std::uint8_t* data, std::size_t size);
int env_contract(const std::uint8_t* data, std::size_t size);
int agent_tool_policy(const std::uint8_t* data, std::size_t size);
int cloud_policy(const std::uint8_t* data, std::size_t size);
int rule_file(const std::uint8_t* data, std::size_t size);
int glob(const std::uint8_t* data, std::size_t size);
int age_header(const std::uint8_t* data, std::size_t size);
int json_rpc_line_write(const std::uint8_t* data, std::size_t size);
int placeholder_manifest(const std::uint8_t* data, std::size_t size);
// The quick manifest reader against the full one on the same bytes.
int placeholder_manifest_quick(const std::uint8_t* data, std::size_t size);
int placeholder_index_file(const std::uint8_t* data, std::size_t size);
int setup_files(const std::uint8_t* data, std::size_t size);
int hosted_vault_files(const std::uint8_t* data, std::size_t size);
int sync_config(const std::uint8_t* data, std::size_t size);
int daemon_reply(const std::uint8_t* data, std::size_t size);
int reply_screen(const std::uint8_t* data, std::size_t size);
int s3_error_reply(const std::uint8_t* data, std::size_t size);
int git_status_output(const std::uint8_t* data, std::size_t size);
int git_repo_files(const std::uint8_t* data, std::size_t size);
int daemon_token_file(const std::uint8_t* data, std::size_t size);
int daemon_http_reply(const std::uint8_t* data, std::size_t size);
int s3_get_reply(const std::uint8_t* data, std::size_t size);
int git_config(const std::uint8_t* data, std::size_t size);
int git_config_listing(const std::uint8_t* data, std::size_t size);
int git_dir_files(const std::uint8_t* data, std::size_t size);
int daemon_endpoint_file(const std::uint8_t* data, std::size_t size);
int setup_project(const std::uint8_t* data, std::size_t size);
int setup_file_check(const std::uint8_t* data, std::size_t size);
int name_fold(const std::uint8_t* data, std::size_t size);
// What a shared sandbox says back: a child's exit and outputs.
int sandbox_host_message(const std::uint8_t* data, std::size_t size);
int file_name(const std::uint8_t* data, std::size_t size);
int snapshot_stamps_file(const std::uint8_t* data, std::size_t size);
int state_database_file(const std::uint8_t* data, std::size_t size);
// The secret test by form and what a message quotes of outside text.
int secret_form(const std::uint8_t* data, std::size_t size);
// A file's content judgement against its first 64 KiB.
int content_secret(const std::uint8_t* data, std::size_t size);
// This machine's key file, the settings' MAC sidecars and the state database's stamp.
int vouch_files(const std::uint8_t* data, std::size_t size);
#ifdef LARKSPAN_FUZZ_DESKTOP
int desktop_daemon_reply(const std::uint8_t* data, std::size_t size);
int hosted_reply(const std::uint8_t* data, std::size_t size);
#endif

// Every target, by the name its corpus folder and its fuzz program carry.
[[nodiscard]] std::span<const FuzzTarget> fuzz_targets();

// With `LARKSPAN_FUZZ_REACH_LOG` naming a file, appends `line` (one JSON object) to it: what
// a target saw of one call, for the reach count (handler_reach.py). Does nothing otherwise.
void append_reach_log(std::string_view line);
[[nodiscard]] bool reach_log_wanted();

// Stops the process with `what` on stderr: a property of the target does not hold.
[[noreturn]] void property_broken(std::string_view what);

} // namespace larkspan::fuzz
