// The env contract of a project (`.zorvel/env.yaml`): variables, where their values
// come from, and the commands that need them. Names and references only, never values.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorvel::env {

struct Unlinked {
    bool operator==(const Unlinked&) const = default;
};

struct ExternalVault {
    std::string provider{};
    std::string reference{};
    bool operator==(const ExternalVault&) const = default;
};

struct ZorvelVault {
    std::string key{};
    bool operator==(const ZorvelVault&) const = default;
};

struct LocalEncrypted {
    std::string key{};
    bool operator==(const LocalEncrypted&) const = default;
};

struct PlainDefault {
    std::string value_hint{};
    bool operator==(const PlainDefault&) const = default;
};

// Where a variable's value comes from; the alternatives stand in tag order.
using EnvSource = std::variant<Unlinked, ExternalVault, ZorvelVault, LocalEncrypted, PlainDefault>;

// "unlinked", "external_vault", "zorvel_vault", "local_encrypted" or "plain_default".
[[nodiscard]] std::string_view source_kind(const EnvSource& source);

struct EnvVarSpec {
    std::string name{};
    bool required = false;
    bool secret = false;
    EnvSource source{};
    std::optional<std::string> description{};
    bool operator==(const EnvVarSpec&) const = default;
};

struct EnvCommand {
    std::string name{};
    std::string command{};
    std::vector<std::string> requires_; // `requires` is a C++ keyword
    bool operator==(const EnvCommand&) const = default;
};

struct EnvContract {
    std::uint32_t schema_version = 1;
    std::optional<std::string> project{};
    std::vector<EnvVarSpec> variables{};
    std::vector<EnvCommand> commands{};
    std::vector<std::string> generated_from{};
    bool operator==(const EnvContract&) const = default;

    // Reads and strictly parses a contract file: `Io` when it cannot be read or is not
    // UTF-8, `Yaml` when it is not a valid contract. A file that is there and does not read
    // fails with reason `file_unreadable`, naming it as `shown` (its path relative to the
    // workspace; when empty, `.zorvel/env.yaml` or the file's own name).
    [[nodiscard]] static Result<EnvContract> load(const std::filesystem::path& path,
                                                  std::string_view shown = {});

    // Parses contract text (the reader behind `load`).
    [[nodiscard]] static Result<EnvContract> parse(std::string text);

    // Writes the contract to `path` (normally `<project>/.zorvel/env.yaml`), creating
    // missing parent directories first. The text is rendered before anything is touched
    // and replaces the file whole, so a failure leaves an existing file as it was. Fails
    // with `Yaml` (rendering) or `Io`.
    [[nodiscard]] Result<void> save(const std::filesystem::path& path) const;
};

// The project-relative location of a contract.
[[nodiscard]] std::filesystem::path contract_path(const std::filesystem::path& project_dir);

// Whether the project's contract is there, judged as its reader judges it: a link (refused,
// never followed), or a contract or folder that cannot be read, is told apart from a missing
// one. The one answer to "does this project have a contract".
[[nodiscard]] files::PathPresence contract_presence(const std::filesystem::path& project_dir);

// True when nothing (not even a link) is where the project's contract would be.
[[nodiscard]] bool contract_missing(const std::filesystem::path& project_dir);

// A project's contract as every readiness answer reads it.
struct ProjectContract {
    // `missing`, `link`, `unreadable` (also a file that is not a valid contract) or `present`.
    files::Presence state = files::Presence::missing;
    std::optional<EnvContract> contract{}; // when `present`
    std::optional<ZorvelError> error{};    // for `link` and `unreadable`, naming the file
    // "the env contract could not be read: `<file>`: ..." for `link` and `unreadable`.
    [[nodiscard]] std::string note() const;
};

// Reads `<project_dir>/.zorvel/env.yaml`, naming it `shown` in a failure (relative to the
// workspace). Never fails: what went wrong is the answer's state.
[[nodiscard]] ProjectContract read_project_contract(const std::filesystem::path& project_dir,
                                                    std::string_view shown);

// The calm answer of a tool asked about a project without a contract: `exists` false, the
// project and path, no variables, and the note naming `zorvel env init`.
[[nodiscard]] json::OrderedJson missing_contract_answer(std::string_view project,
                                                        const std::filesystem::path& project_dir);

// Why the contract of `project_dir` could not be loaded (`error`, from `EnvContract::load`),
// ending in one hint that names the project's own init command. A missing contract gets
// the calm sentence with that hint in place of the generic one, never both.
[[nodiscard]] std::string contract_failure_text(const std::filesystem::path& project_dir,
                                                const ZorvelError& error);

// The complete text of `env.yaml`; every key written, reading back to the same record.
[[nodiscard]] Result<std::string> render_env_contract_yaml(const EnvContract& contract);

// Renders first, then replaces `<project>/.zorvel/env.yaml` whole.
[[nodiscard]] Result<void> save_env_contract(const std::filesystem::path& project_dir,
                                             const EnvContract& contract);

[[nodiscard]] json::OrderedJson to_json(const EnvSource& source);
[[nodiscard]] json::OrderedJson to_json(const EnvVarSpec& spec);
[[nodiscard]] json::OrderedJson to_json(const EnvCommand& command);
[[nodiscard]] json::OrderedJson to_json(const EnvContract& contract);

// Optional fields are written as null when absent.
using json::optional_json;

} // namespace zorvel::env
