// The project index doctor: every indexed project checked against the file system, the
// answer rows that count for no request, and the repair that prunes the project rows the
// doctor flags (dry run first).
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/request_answers.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::state {

struct StateIndexProjectDoctor {
    std::string project;
    std::string path;
    bool path_exists = false;
    bool git_metadata_exists = false;
    std::string status;
    std::optional<std::string> issue{};
    std::vector<std::string> next_actions{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const StateIndexProjectDoctor&) const = default;
};

struct StateIndexDoctorReport {
    std::string root;
    bool state_exists = false;
    std::uint64_t project_count = 0;
    std::uint64_t ok_count = 0;
    std::uint64_t missing_path_count = 0;
    std::uint64_t missing_git_metadata_count = 0;
    std::uint64_t invalid_path_count = 0;
    std::uint64_t issue_count = 0;
    // Set when the database could not be read (another program holds it): what was left
    // unread and why; the counts then cover nothing of it.
    std::optional<std::string> unread_reason{};
    std::vector<std::string> next_actions{};
    std::vector<StateIndexProjectDoctor> projects{};
    // Decision and fulfilment rows that count for no request (see `request_answers.hpp`).
    std::uint64_t ignored_answer_count = 0;
    std::vector<IgnoredAnswer> ignored_answers{};
    // The state and settings files this machine's key does not vouch for (`vouch.hpp`).
    std::vector<ForeignFile> foreign_files{};
    // Set when the request's time ran out before every indexed project was checked
    // (`incomplete` and `incomplete_reason` only then); `projects` then holds the ones
    // checked, `project_count` every indexed one.
    std::optional<std::string> incomplete_reason{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const StateIndexDoctorReport&) const = default;
};

struct StateIndexRepairCandidate {
    std::string project;
    std::string status;
    std::string action = "prune_index_entry";
    bool pruned = false;
    bool file_contents_returned = false;
    bool secret_values_returned = false;
    bool operator==(const StateIndexRepairCandidate&) const = default;
};

struct StateIndexRepairReport {
    std::string root;
    bool state_exists = false;
    bool dry_run = true;
    bool applied = false;
    bool prune_missing = false;
    std::uint64_t checked_count = 0;
    std::uint64_t issue_count = 0;
    std::uint64_t prune_candidate_count = 0;
    std::uint64_t pruned_count = 0;
    std::uint64_t retained_count = 0;
    std::vector<StateIndexRepairCandidate> candidates{};
    std::vector<std::string> next_actions{};
    StateIndexDoctorReport doctor_before{};
    std::optional<StateIndexDoctorReport> doctor_after{};
    bool file_contents_returned = false;
    bool secret_values_returned = false;
};

[[nodiscard]] json::OrderedJson to_json(const IgnoredAnswer& answer);
[[nodiscard]] json::OrderedJson to_json(const ForeignFile& file);
[[nodiscard]] json::OrderedJson to_json(const StateIndexProjectDoctor& project);
[[nodiscard]] json::OrderedJson to_json(const StateIndexDoctorReport& report);
[[nodiscard]] json::OrderedJson to_json(const StateIndexRepairCandidate& candidate);
[[nodiscard]] json::OrderedJson to_json(const StateIndexRepairReport& report);

namespace maintenance {

// Reads only; a workspace without a state database reports `state_exists` false.
[[nodiscard]] Result<StateIndexDoctorReport> state_index_doctor(const std::filesystem::path& root);

// The same over the caller's read-only open of the state database (null: there is none; a
// failure: the open failed), so a call that reads more of it opens the file once.
[[nodiscard]] Result<StateIndexDoctorReport>
state_index_doctor(const std::filesystem::path& root, Result<LocalState*> opened);

// Prunes the flagged rows only when asked to, not a dry run, and a database exists; the
// deletions and one `state_index_repaired` event share one transaction.
[[nodiscard]] Result<StateIndexRepairReport> repair_state_index(const std::filesystem::path& root,
                                                                bool prune_missing,
                                                                bool dry_run,
                                                                std::string_view surface);

[[nodiscard]] json::Json state_index_repair_audit_detail_value(std::string_view surface,
                                                               const StateIndexDoctorReport& before,
                                                               std::uint64_t candidate_count,
                                                               std::uint64_t pruned_count);

} // namespace maintenance

} // namespace zorvel::state
