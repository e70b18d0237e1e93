// Golden replies: a reply's bytes kept under tests/data/golden/, compared as the ordered JSON
// dump (key order, null against absent, every field), with what changes from run to run
// replaced by placeholders. `LARKSPAN_ACCEPT_GOLDEN=1` rewrites the files on purpose.
#pragma once

#include <zorvel/support/json.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorvel::test::golden {

// What changes between runs, by name: members whose key is listed have their non-null value
// replaced by the placeholder named beside it (a null stays null, so null against absent
// still shows), and every listed text (a temporary folder) inside a string value by its
// placeholder.
struct Normaliser {
    std::map<std::string, std::string> keys;
    std::vector<std::pair<std::string, std::string>> texts;
};

// The keys of times, durations and machine-made ids every reply of ours may hold.
[[nodiscard]] Normaliser default_normaliser();

// `value` with the normaliser's placeholders in; a string member that holds a JSON object
// or array (a tool result's text) is shown parsed, so its fields diff as fields.
[[nodiscard]] json::OrderedJson normalised(const json::OrderedJson& value,
                                           const Normaliser& normaliser);

// Whether `LARKSPAN_ACCEPT_GOLDEN=1` asks to rewrite the files.
[[nodiscard]] bool accepting();

// Compares `value`, dumped pretty with a final newline, with the golden `file`; empty when
// equal (or accepted and written), otherwise a readable line diff, or the word that the
// file is missing and how to make it.
[[nodiscard]] std::string compare(const std::filesystem::path& file,
                                  const json::OrderedJson& value);

// The names of the `.json` files in `dir` (without `.json`), for the check that each golden
// still has its tool or command.
[[nodiscard]] std::set<std::string> stored_names(const std::filesystem::path& dir);

// A file name for `name` (a resource URI, a tool name): letters, digits, `-` and `_` kept,
// anything else `_`.
[[nodiscard]] std::string file_name(std::string_view name);

// The variables a reply may read from the machine, pointed at the test's own folders while
// it lives and put back after: HOME and the XDG folders below `home`, a `PATH` of one folder
// holding only `git`, no session bus, the update feed on a closed loopback port, the sandbox
// off.
class OwnMachine {
public:
    explicit OwnMachine(const std::filesystem::path& home);
    ~OwnMachine();
    OwnMachine(const OwnMachine&) = delete;
    OwnMachine& operator=(const OwnMachine&) = delete;

private:
    void set(const std::string& name, const std::optional<std::string>& value);

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The small workspace every golden call copies: two committed repositories (`app`, `web`)
// registered in the manifest, env contracts, a plain folder, and the project index built.
class TemplateWorkspace {
public:
    TemplateWorkspace();

    [[nodiscard]] const std::filesystem::path& root() const { return workspace_.root(); }

private:
    TempWorkspace workspace_;
};

// A fresh copy of the template for one call, so no reply depends on another call.
class WorkspaceCopy {
public:
    explicit WorkspaceCopy(const TemplateWorkspace& from);

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

    // The default keys, with this copy's folders and the template's as placeholders.
    [[nodiscard]] Normaliser normaliser() const;

private:
    TempDir dir_;
    std::filesystem::path root_;
    std::filesystem::path template_root_;
};

} // namespace zorvel::test::golden
