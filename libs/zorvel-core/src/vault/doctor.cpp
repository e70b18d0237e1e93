/*
 * Compares the locally encrypted variables declared in a project's env contract with the .age
 * files in its vault, and can prune the files that no variable claims. doctor_local_vault loads
 * the contract, scans the vault and builds a report without removing anything.
 * repair_local_vault_orphans starts from a new doctor report and removes its orphans only in Apply
 * mode. The field tables at the end define how the reports are written as JSON.
 */
#include <zorvel/env/actions.hpp>
#include <zorvel/env/contract.hpp>
#include <zorvel/env/names.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/vault/doctor.hpp>
#include <zorvel/vault/local_vault.hpp>

#include <set>
#include <variant>

namespace zorvel::env {

namespace fs = std::filesystem;

namespace {

// The result of one vault scan: keys holds the names of regular files without ".age", while
// non_file_entries holds full names of entries that carry the extension but are not regular files.
struct PresentFiles {
    std::set<std::string> keys;
    std::vector<std::string> non_file_entries;
};

Result<PresentFiles> present_files(const fs::path& root) {
    ZORVEL_TRY_ASSIGN(const auto vault, vault::LocalVault::open_existing(root));
    // A project without a vault has no files, which is not an error: each declared key is then
    // reported as missing. A vault path that is a link or not a directory still fails.
    if (!vault)
        return PresentFiles{};
    ZORVEL_TRY_ASSIGN(auto listing, vault->scan());
    return PresentFiles{vault::vault_key_set(listing.entries), std::move(listing.non_file_names)};
}

} // namespace

Result<LocalVaultDoctorReport> doctor_local_vault(const fs::path& root) {
    ZORVEL_TRY_ASSIGN(const EnvContract contract, EnvContract::load(contract_path(root)));
    ZORVEL_TRY_ASSIGN(PresentFiles files, present_files(root));
    // This reference stays valid below, because only non_file_entries is moved out of files.
    const std::set<std::string>& present = files.keys;
    const std::string suffix = env_action_project_suffix(contract.project);

    LocalVaultDoctorReport report;
    report.project = contract.project;
    report.path = display_path(root);
    report.non_file_entries = std::move(files.non_file_entries);
    std::set<std::string> declared;
    // A set, so identical commands appear once and the suggestions come out in alphabetical order,
    // not contract order.
    std::set<std::string> actions;
    for (const EnvVarSpec& variable : contract.variables) {
        const auto* local = std::get_if<LocalEncrypted>(&variable.source);
        if (local == nullptr)
            continue;
        // Two variables may name the same key. Each gets its own entry, so the counts are per
        // variable, not per file: one file shared by two variables adds 2 to present_count.
        declared.insert(local->key);
        if (present.contains(local->key)) {
            report.entries.push_back({local->key, variable.name, "present"});
        } else {
            report.entries.push_back({local->key, variable.name, "missing"});
            actions.insert("zorvel vault set " + quote_action_arg(local->key) + " --value-env "
                           + value_env_name(variable.name)
                           + " --passphrase-env ZORVEL_VAULT_PASSPHRASE" + suffix);
        }
    }
    // The second pass goes the other way, from files to contract. It needs declared to be
    // complete, and appends orphans in key order after the contract's entries.
    for (const std::string& key : present) {
        if (declared.contains(key))
            continue;
        // A file no key can name is not an orphan of a key: the repair could never
        // remove it through the vault, so it is reported apart and left alone.
        if (vault::validate_key(key))
            report.entries.push_back({key, std::nullopt, "orphaned"});
        else
            report.invalid_key_files.push_back(key + ".age");
    }
    // Orphans have no variable, so present and missing add up to local_encrypted_count. If the
    // contract declares A and B and the vault holds A.age and C.age, the counts are 2 encrypted, 1
    // present, 1 missing and 1 orphan. Files with invalid key names are in none of them.
    for (const LocalVaultDoctorEntry& entry : report.entries) {
        if (entry.variable)
            ++report.local_encrypted_count;
        if (entry.status == "present")
            ++report.present_count;
        else if (entry.status == "missing")
            ++report.missing_count;
        else
            ++report.orphan_count;
    }
    report.next_actions.assign(actions.begin(), actions.end());
    return report;
}

// The doctor runs first in both modes, so a contract or vault that cannot be read stops the repair
// before any file is removed.
Result<LocalVaultRepairReport> repair_local_vault_orphans(const fs::path& root, OrphanRepair mode) {
    ZORVEL_TRY_ASSIGN(const LocalVaultDoctorReport doctor, doctor_local_vault(root));
    LocalVaultRepairReport report;
    report.project = doctor.project;
    report.path = display_path(root);
    report.dry_run = mode == OrphanRepair::DryRun;
    report.non_file_entries = doctor.non_file_entries;
    for (const LocalVaultDoctorEntry& entry : doctor.entries) {
        if (entry.status == "orphaned")
            report.orphaned_keys.push_back(entry.key);
    }
    if (mode == OrphanRepair::Apply && !report.orphaned_keys.empty()) {
        ZORVEL_TRY_ASSIGN(const auto vault, vault::LocalVault::open_existing(root));
        // The vault is opened again after the doctor's scan and may be gone by now; then nothing
        // is removed and the report is still returned.
        if (vault) {
            for (const std::string& key : report.orphaned_keys) {
                // The first failure ends the repair without a report, and files removed before it
                // stay removed. A file that has already vanished gives false and is not counted,
                // so removed_count can be lower than orphan_count.
                ZORVEL_TRY_ASSIGN(const bool removed, vault->remove(key));
                if (removed)
                    ++report.removed_count;
            }
        }
    }
    // A contract without a project name falls back to the current directory in the suggested
    // commands.
    const std::string quoted = quote_action_arg(doctor.project.value_or("."));
    // After a removal the doctor is suggested to confirm the result; after a dry run that found
    // orphans, the same repair with --apply. Otherwise there is nothing to suggest.
    if (mode == OrphanRepair::Apply && report.removed_count > 0)
        report.next_actions.push_back("zorvel vault doctor " + quoted + " --json");
    else if (mode == OrphanRepair::DryRun && !report.orphaned_keys.empty())
        report.next_actions.push_back("zorvel vault repair " + quoted
                                      + " --prune-orphans --apply --json");
    // The orphans found before pruning, so a successful Apply does not bring this to zero.
    report.orphan_count = report.orphaned_keys.size();
    // Taken from the doctor, so it counts variables whose file is present, not distinct files.
    report.retained_count = doctor.present_count;
    return report;
}

namespace {

// Pairs each JSON name with a member. to_json hands fields::write this table, so a member added to
// the struct must be listed here as well.
constexpr auto k_local_vault_doctor_entry_fields =
    std::tuple{fields::field("key", &LocalVaultDoctorEntry::key),
               fields::field("variable", &LocalVaultDoctorEntry::variable),
               fields::field("status", &LocalVaultDoctorEntry::status)};

constexpr auto k_local_vault_doctor_report_fields = std::tuple{
    fields::field("project", &LocalVaultDoctorReport::project),
    fields::field("path", &LocalVaultDoctorReport::path),
    fields::field("local_encrypted_count", &LocalVaultDoctorReport::local_encrypted_count),
    fields::field("present_count", &LocalVaultDoctorReport::present_count),
    fields::field("missing_count", &LocalVaultDoctorReport::missing_count),
    fields::field("orphan_count", &LocalVaultDoctorReport::orphan_count),
    fields::field("entries", &LocalVaultDoctorReport::entries),
    fields::field("invalid_key_files", &LocalVaultDoctorReport::invalid_key_files),
    fields::field("non_file_entries", &LocalVaultDoctorReport::non_file_entries),
    fields::field("next_actions", &LocalVaultDoctorReport::next_actions),
    fields::disclosure_flags<LocalVaultDoctorReport>()};

// prune_orphans and file_paths_returned are not assigned by repair_local_vault_orphans; they are
// written with the values the report type gives them.
constexpr auto k_local_vault_repair_report_fields =
    std::tuple{fields::field("project", &LocalVaultRepairReport::project),
               fields::field("path", &LocalVaultRepairReport::path),
               fields::field("dry_run", &LocalVaultRepairReport::dry_run),
               fields::field("prune_orphans", &LocalVaultRepairReport::prune_orphans),
               fields::field("orphan_count", &LocalVaultRepairReport::orphan_count),
               fields::field("removed_count", &LocalVaultRepairReport::removed_count),
               fields::field("retained_count", &LocalVaultRepairReport::retained_count),
               fields::field("orphaned_keys", &LocalVaultRepairReport::orphaned_keys),
               fields::field("non_file_entries", &LocalVaultRepairReport::non_file_entries),
               fields::field("next_actions", &LocalVaultRepairReport::next_actions),
               fields::field("file_paths_returned", &LocalVaultRepairReport::file_paths_returned),
               fields::disclosure_flags<LocalVaultRepairReport>()};

} // namespace

json::OrderedJson to_json(const LocalVaultDoctorEntry& entry) {
    return fields::write(entry, k_local_vault_doctor_entry_fields);
}

json::OrderedJson to_json(const LocalVaultDoctorReport& report) {
    return fields::write(report, k_local_vault_doctor_report_fields);
}

json::OrderedJson to_json(const LocalVaultRepairReport& report) {
    return fields::write(report, k_local_vault_repair_report_fields);
}

} // namespace zorvel::env
