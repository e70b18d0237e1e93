// Writes small env contracts for the vault tests.
#pragma once

#include <zorvel/test/temp_dir.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zorvel::test {

// Both flags default to true, so a case that gives just a name and a source declares a required
// secret.
struct ContractVar {
    std::string name;
    std::string source; // YAML flow mapping, e.g. "{kind: local_encrypted, key: A}"
    bool secret = true;
    bool required = true;
};

// Values are pasted in without escaping, so a quote or backslash in a name, key or project would
// change the YAML.
inline std::string contract_yaml(const std::vector<ContractVar>& vars,
                                 const std::optional<std::string>& project = std::nullopt) {
    std::string text = "schema_version: 1\n";
    if (project)
        text += "project: \"" + *project + "\"\n";
    // The empty list is written inline as `[]`, because a bare `variables:` with nothing under it
    // is null in YAML.
    text += vars.empty() ? "variables: []\n" : "variables:\n";
    for (const auto& v : vars) {
        text += "  - name: \"" + v.name + "\"\n";
        text += std::string("    required: ") + (v.required ? "true" : "false") + "\n";
        text += std::string("    secret: ") + (v.secret ? "true" : "false") + "\n";
        text += "    source: " + v.source + "\n";
    }
    text += "commands: []\ngenerated_from: []\n";
    return text;
}

inline std::string local_source(const std::string& key) {
    return "{kind: local_encrypted, key: \"" + key + "\"}";
}

} // namespace zorvel::test
