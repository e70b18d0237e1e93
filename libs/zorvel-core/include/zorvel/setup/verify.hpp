// Strict verification of a project's exact numeric version requirements against the
// versions its tools report, the report's stored JSON form and the cache fingerprint.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/setup/version_requirements.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup {

struct SetupVersionVerifyCheck {
    std::string tool;
    std::optional<std::string> command;
    std::string requirement;
    std::string source;
    std::optional<std::string> manager;
    std::optional<std::string> installed_version;
    std::string status;
    std::string message;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool command_output_returned = false;

    bool operator==(const SetupVersionVerifyCheck&) const = default;
};

struct SetupVersionVerifyReport {
    std::string path;
    std::uint64_t checked_count = 0;
    std::uint64_t mismatch_count = 0;
    std::vector<SetupVersionVerifyCheck> checks;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool command_output_returned = false;
    bool cache_hit = false;
    std::optional<std::int64_t> cache_age_seconds;

    bool operator==(const SetupVersionVerifyReport&) const = default;
};

[[nodiscard]] SetupVersionVerifyCheck
version_verify_check(const SetupVersionRequirement& requirement,
                     std::optional<std::string> command,
                     std::optional<std::string> installed_version,
                     std::string status,
                     std::string message);

// Whether an installed version satisfies a pin, both normalised: an exact pin only itself;
// a plain major or major.minor pin (`20`, `3.11`) every release it names as a prefix of
// components (`3.11` takes 3.11.7, not 3.1, 3.110 or 3.11.0rc1).
[[nodiscard]] bool version_pin_matches(std::string_view pin, std::string_view installed);

// One probe per exact numeric requirement, with this process's PATH. Never fails.
[[nodiscard]] SetupVersionVerifyReport verify_setup_versions(const std::filesystem::path& root);
[[nodiscard]] SetupVersionVerifyReport
verify_setup_versions_with_paths(const std::filesystem::path& root,
                                 const std::vector<std::filesystem::path>& path_entries);

// What verification found, kept for this process: every setup answer about `root` after
// it names a mismatch it found (with the same command for the same pin) and is not ready.
// A later verification of the same folder replaces it.
void remember_verification(const std::filesystem::path& root,
                           const SetupVersionVerifyReport& report);

// The mismatches the last verification of `root` found for pins `checks` still carry,
// with the command they still resolve to.
struct SetupToolCheck;
[[nodiscard]] std::vector<SetupVersionVerifyCheck>
remembered_mismatches(const std::filesystem::path& root, const std::vector<SetupToolCheck>& checks);

// SHA-256 (64 hex digits) over the sorted requirement lines of the detected tool checks;
// runs no process.
[[nodiscard]] std::string setup_version_cache_fingerprint(const std::filesystem::path& root);
[[nodiscard]] std::string
setup_version_cache_fingerprint_with_paths(const std::filesystem::path& root,
                                           const std::vector<std::filesystem::path>& path_entries);

[[nodiscard]] json::OrderedJson to_json(const SetupVersionVerifyCheck& check);
[[nodiscard]] json::OrderedJson to_json(const SetupVersionVerifyReport& report);

// The compact stored text (declared key order, absent optionals as null).
[[nodiscard]] std::string
setup_version_verify_report_json_text(const SetupVersionVerifyReport& report);

// Reads an object (or an array of the field values) back; `Json` on malformed text, a
// duplicate or missing field, a wrong type or text after the value.
[[nodiscard]] Result<SetupVersionVerifyReport>
read_setup_version_verify_report(std::string_view text);

} // namespace zorvel::setup
