// Cloud policy files as the desktop program writes them, for the policy tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zorvel::cloud_policy::testing {

// One entry of the policy's files list. Tests may repeat a file name or use one that is not
// allowed.
struct PolicyFile {
    std::string file;
    std::vector<std::string> synced_rules;
};

// Writes a double-quoted YAML scalar. Line breaks become the two-character escapes \n and \r,
// because YAML folds a raw line break inside quotes; this lets a test carry a rule that really
// contains one. Other control characters pass through unchanged.
inline std::string yaml_quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\r') {
            out += "\\r";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// The rule count is pasted in as given and is not derived from the files, so tests can make the
// two disagree.
inline std::string policy_yaml(const std::vector<PolicyFile>& files, std::string rule_count = "3") {
    std::string out = "schema_version: 1\n"
                      "workspace_id: ws-123\n"
                      "policy_version: v7\n"
                      "revision_id: rev-9\n"
                      "rule_count: "
                      + rule_count
                      + "\n"
                        "zorvellocal_synced: true\n";
    // An empty list needs the explicit [], since a bare key would read as null. The same holds for
    // synced_rules below.
    if (files.empty())
        out += "files: []\n";
    else
        out += "files:\n";
    for (const PolicyFile& f : files) {
        out += "  - file: " + yaml_quoted(f.file) + "\n";
        if (f.synced_rules.empty())
            out += "    synced_rules: []\n";
        else
            out += "    synced_rules:\n";
        for (const std::string& rule : f.synced_rules)
            out += "      - " + yaml_quoted(rule) + "\n";
    }
    out += "policy_revisions:\n"
           "  - revision_id: rev-9\n"
           "    policy_version: null\n"
           "    rule_count: 3\n"
           "    updated_by_device: dev-1\n"
           "    accepted_at: 1700000000\n"
           "file_contents_materialized: false\n"
           "secret_values_materialized: false\n";
    return out;
}

// Relative to the workspace root.
inline constexpr const char* k_policy_path = ".zorvel/local/cloud-policy.yaml";

} // namespace zorvel::cloud_policy::testing
