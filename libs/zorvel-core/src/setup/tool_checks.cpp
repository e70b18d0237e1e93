/*
 * Decides, for each tool a project's setup calls for, whether a command for it can run on this
 * machine, and words the way forward when it cannot. The specs become checks one by one: a spec's
 * candidate commands are looked up in the given path entries, and a program that is found must
 * still pass the rustup, Corepack and Docker daemon questions before it counts as available. A
 * failed check carries a message, a hint and usually activation options, whose commands are built
 * here as text for someone to approve. Version and component names taken from project files pass a
 * strict character test before they enter such a command. The last part turns options and checks
 * into JSON through field lists that are checked against the structs at compile time.
 */
#include "setup/text_detail.hpp"

#include <zorvel/setup/corepack_cache.hpp>
#include <zorvel/setup/docker_daemon.hpp>
#include <zorvel/setup/tool_checks.hpp>
#include <zorvel/setup/version_probe.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/fields_cover.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <system_error>

#include <unistd.h>

namespace zorvel::setup {

namespace fs = std::filesystem;

namespace {

// What a shell would run: a regular file (links followed) this user may execute.
bool is_executable_file(const fs::path& path) {
    // The `error_code` overload makes a missing or unreachable path a plain false instead of an
    // exception. The regular-file test has to stand beside `access`, because X_OK also succeeds on
    // a directory that may be entered.
    std::error_code ec;
    return fs::is_regular_file(path, ec) && !ec && ::access(path.c_str(), X_OK) == 0;
}

// The first word is what gets looked up, so `corepack pnpm` searches for `corepack`. A command
// with no words comes back unchanged, which keeps `front()` from being called on an empty list.
std::string program_of(const std::string& command) {
    const auto pieces = detail::split_whitespace(command);
    return pieces.empty() ? command : std::string(pieces.front());
}

// The trailing space in the prefix means a bare `corepack` does not count; a manager has to follow
// it. The pointer refers into `spec.candidate_commands`, so it holds only while that spec is alive
// and its list unchanged.
const std::string* first_corepack_command(const SetupToolSpec& spec) {
    for (const std::string& command : spec.candidate_commands) {
        if (detail::starts_with(command, "corepack "))
            return &command;
    }
    return nullptr;
}

// The Corepack test comes first and therefore wins over every name below it. A name with no
// sentence of its own falls through to the last line, which lists the candidate commands: `foo`
// and `foo3` give "install or activate foo or foo3 on PATH".
std::string activation_hint(const SetupToolSpec& spec) {
    if (first_corepack_command(spec))
        return "enable or install Corepack for pinned package managers, or install the package "
               "manager "
               "directly";
    const std::string& name = spec.name;
    if (name == "bun")
        return "install or update Bun from the official installer, then rerun setup verify for the "
               "pinned "
               "packageManager version";
    if (name == "nix")
        return "install Nix or activate a shell where nix is on PATH";
    if (name == "node")
        return "install or activate Node.js through mise, asdf, Volta, nvm, or the system package "
               "manager";
    if (name == "rust")
        return "install Rust with rustup or activate a rustc toolchain matching the project pin";
    if (name == "mise")
        return "install mise or activate a shell where mise is on PATH";
    if (name == "python")
        return "install or activate Python through mise, asdf, pyenv, uv, or the system package "
               "manager";
    if (name == "docker")
        return "install Docker or start a shell where Docker is available";
    if (name == "mise_or_asdf")
        return "install mise or asdf, or activate the matching toolchain manager on PATH";
    if (name == "devcontainer")
        return "install the Dev Containers CLI and Docker, or open the project in a "
               "devcontainer-capable "
               "editor";
    return "install or activate " + text::join(spec.candidate_commands, " or ") + " on PATH";
}

// Returns the first requirement on the tool itself that `normalized_numeric_requirement` accepts,
// in the spelling the project used and not in the normalized form. Without one, three tools fall
// back to an alias or a major version that their version managers take, and any other tool gets an
// empty string, which `is_plausible_version` refuses.
std::string declared_version(const SetupToolSpec& spec) {
    for (const auto& requirement : spec.version_requirements) {
        if (requirement.tool == spec.name
            && normalized_numeric_requirement(requirement.requirement))
            return requirement.requirement;
    }
    if (spec.name == "python")
        return "3";
    if (spec.name == "node")
        return "lts";
    if (spec.name == "rust")
        return "stable";
    return "";
}

// Version text read from a project goes into an offered command only when it plainly is
// a version: at most 64 bytes of letters, digits and `._+-` starting with a digit or a `v`
// and a digit, or one of the aliases the version managers know (`lts`, `lts/*`,
// `lts/<name>`, `latest`, `stable`, `beta`, `nightly`, `system`).
bool is_plausible_version(std::string_view version) {
    // The ranges are spelled out instead of calling `isalnum`, whose answer depends on the locale
    // and which is undefined for negative `char` values, as bytes above 0x7F can be.
    const auto word_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '.' || c == '_' || c == '+' || c == '-';
    };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The empty case must leave here, since the leading-character test below reads `version[0]`
    // without asking again.
    if (version.empty() || version.size() > 64)
        return false;
    for (std::string_view alias :
         {"lts", "lts/*", "latest", "stable", "beta", "nightly", "system"}) {
        if (version == alias)
            return true;
    }
    // This form needs its own branch because `/` is not among the characters allowed below.
    // `lts/iron` leaves `iron` and passes, `lts/` leaves nothing and is refused, and `lts/Iron` is
    // refused for its capital letter.
    if (version.starts_with("lts/")) {
        const std::string_view name = version.substr(4);
        return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        });
    }
    // `3.12` and `v20.1.0` pass, while `vnext` fails because no digit follows the `v`, and
    // `>=3.11` fails on its first character. A leading `-` is refused as well, so the text cannot
    // be taken for a command-line option.
    const bool leading =
        digit(version[0]) || (version.size() > 1 && version[0] == 'v' && digit(version[1]));
    return leading && std::all_of(version.begin(), version.end(), word_char);
}

// The commands of a versioned option, each argument quoted; none for an implausible one.
std::vector<std::string> versioned_commands(std::string_view version,
                                            std::initializer_list<std::string_view> prefixes,
                                            std::string_view argument_prefix = "") {
    // The empty list is a signal as well as a refusal: `setup_tool_activation_option` sees it and
    // records that the option runs no commands.
    if (!is_plausible_version(version))
        return {};
    // The argument prefix is joined on before quoting, so `python@` and `3.12` are quoted together
    // as one argument. Each entry of `prefixes` is copied in front as it stands and must bring its
    // own trailing space; two prefixes give two commands in the order listed, such as `pyenv
    // install -s ` before `pyenv global `.
    const std::string argument =
        text::quote_command_arg(std::string(argument_prefix) + std::string(version));
    std::vector<std::string> out;
    for (std::string_view prefix : prefixes)
        out.push_back(std::string(prefix) + argument);
    return out;
}

// A name that may stand bare in an offered rustup command: a component or target name.
bool is_plausible_rust_name(std::string_view name) {
    // The character set holds no space or shell metacharacter, which is what lets
    // `rust_pin_problem` append the name without quoting it. The ban on a leading `-` keeps rustup
    // from reading the name as an option.
    return !name.empty() && name.size() <= 64 && name.front() != '-'
           && std::all_of(name.begin(), name.end(), [](char c) {
                  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                         || c == '.' || c == '_' || c == '-';
              });
}

// The toolchain files a spec stands for; a spec made without them falls back on its own
// requirements read from one.
std::vector<RustToolchainFile> rust_files_of(const SetupToolSpec& spec) {
    if (!spec.rust_toolchain_files.empty())
        return spec.rust_toolchain_files;
    std::vector<RustToolchainFile> out;
    for (const auto& requirement : spec.version_requirements) {
        // Only these two sources count, so a Rust version stated elsewhere in the project adds no
        // toolchain file here. The requirement text was already obtained from the file, which is
        // why the entry is marked readable; it carries the channel alone, with no components or
        // targets.
        if (requirement.source == "rust-toolchain" || requirement.source == "rust-toolchain.toml")
            out.push_back({.source = requirement.source,
                           .readable = true,
                           .channel = requirement.requirement});
    }
    return out;
}

// Why a rustup proxy found on the search path does not count: running it there would make
// rustup fetch what the project pins (a toolchain, a component, a target) or fail on a
// toolchain file it cannot read.
struct PinProblem {
    std::string message;
    std::string reason;
    std::optional<std::string> install{}; // the command that mends it, when it can be offered
    std::string hint{};                   // what to do when no command can be offered
    bool offer_tool_options = false;      // the tool's own activation options still apply
};

// Absence means no objection to the found program. That is the answer for a program that is not a
// rustup proxy, for a project without toolchain files, when rustup's toolchain directory is
// unknown, and when `rust_toolchain_gap` finds nothing lacking there.
std::optional<PinProblem> rust_pin_problem(const SetupToolSpec& spec, const fs::path& found) {
    if (!is_rustup_proxy(found))
        return std::nullopt;
    const std::vector<RustToolchainFile> files = rust_files_of(spec);
    const auto toolchains = rustup_toolchains_dir();
    if (files.empty() || !toolchains)
        return std::nullopt;
    const auto gap = rust_toolchain_gap(files, *toolchains);
    if (!gap)
        return std::nullopt;
    using Kind = RustToolchainGap::Kind;
    const std::string tool = "setup tool `" + spec.name + "`";
    // This kind leaves first because no installation mends it: the result has a hint and no
    // command, and the code below would otherwise build one from a channel.
    if (gap->kind == Kind::unreadable_file)
        return PinProblem{
            .message = tool + " runs through rustup, which cannot read the project's `"
                       + gap->source + "`",
            .reason = "rustup cannot read the project's `" + gap->source + "`",
            .hint = "fix the project's Rust toolchain file so rustup can read it",
        };
    // Both texts must pass before any command is built, because the component and target commands
    // contain both. The name may be empty, as the toolchain command does not use it.
    const bool plausible = is_plausible_version(gap->channel)
                           && (gap->name.empty() || is_plausible_rust_name(gap->name));
    std::optional<std::string> install;
    if (plausible) {
        // For channel `1.80.0` and a missing component `clippy` the command is `rustup component
        // add --toolchain 1.80.0 clippy`, apart from any quoting of the channel. The final `else`
        // treats whatever is neither a toolchain nor a component as a target, which relies on the
        // unreadable file having returned above.
        const std::string toolchain = text::quote_command_arg(gap->channel);
        if (gap->kind == Kind::toolchain)
            install = "rustup toolchain install " + toolchain;
        else if (gap->kind == Kind::component)
            install = "rustup component add --toolchain " + toolchain + " " + gap->name;
        else
            install = "rustup target add --toolchain " + toolchain + " " + gap->name;
    }
    // When no command was built this is empty, so both sentences end after stating what is not
    // installed.
    const std::string how = install ? "; install it with `" + *install + "`" : std::string();
    if (gap->kind == Kind::toolchain)
        return PinProblem{
            .message = tool + " is pinned to toolchain " + gap->channel
                       + ", which rustup has not installed" + how,
            .reason = "the pinned Rust toolchain " + gap->channel + " is not installed" + how,
            .install = install,
        };
    const std::string what =
        (gap->kind == Kind::component ? "component `" : "target `") + gap->name + "`";
    return PinProblem{
        .message = tool + " needs the " + what + " of toolchain " + gap->channel
                   + ", which rustup has not installed" + how,
        .reason = "the " + what + " of the pinned Rust toolchain " + gap->channel
                  + " is not installed" + how,
        .install = install,
    };
}

// Why Corepack (or a shim of it) found on the search path does not count: the release the
// project's packageManager pins is not in Corepack's cache, so running it would download it.
std::optional<PinProblem> corepack_pin_problem(const SetupToolSpec& spec, const fs::path& found) {
    // Only a requirement that names this tool and was declared through `packageManager` is a
    // Corepack pin. An entry with no `manager` compares unequal and is passed over, so a version
    // range from another source does not trigger the cache question.
    const auto pin = std::find_if(
        spec.version_requirements.begin(), spec.version_requirements.end(), [&](const auto& r) {
            return r.tool == spec.name && r.manager == std::optional<std::string>("packageManager");
        });
    if (pin == spec.version_requirements.end() || !is_corepack_program(found))
        return std::nullopt;
    // An unknown Corepack home cannot show that the release is there, so it is handled like a
    // cache that lacks it: the function goes on to report the problem.
    if (const auto home = corepack_home();
        home && corepack_has_release(*home, spec.name, pin->requirement))
        return std::nullopt;
    return PinProblem{
        .message = "setup tool `" + spec.name
                   + "` runs through Corepack, which has not downloaded "
                     "the release `"
                   + pin->source + "` pins",
        .reason = "Corepack has not downloaded the package manager version the project pins",
        .hint = "let Corepack download the pinned release (`corepack install` in the project "
                "folder) where network use is approved",
        .offer_tool_options = true,
    };
}

// Why a container check whose client is on the search path does not count: no Docker
// daemon answers, so nothing would run.
std::optional<PinProblem> docker_daemon_problem(const SetupToolSpec& spec) {
    // The name test comes before the question to the daemon because that question may wait up to
    // `k_version_probe_deadline`. Tools that need no daemon return here without that wait.
    if (spec.name != "docker" && spec.name != "docker_compose" && spec.name != "devcontainer")
        return std::nullopt;
    const DockerDaemonAnswer answer = ask_docker_daemon(k_version_probe_deadline);
    if (answer.answered)
        return std::nullopt;
    return PinProblem{
        .message = "setup tool `" + spec.name
                   + "` has its client on PATH, but no Docker daemon "
                     "answered at "
                   + answer.where,
        .reason = "no Docker daemon answered at " + answer.where,
        .hint = "start Docker (its daemon or Docker Desktop) so the client can reach it",
        .offer_tool_options = true,
    };
}

// The one rule for a found command that still does not count: a pinned tool that would
// need a download to run, or a container client without its daemon.
std::optional<PinProblem> download_pin_problem(const SetupToolSpec& spec, const fs::path& found) {
    // The first problem found is the one reported. The daemon question stands last, so it is asked
    // only of a program that the two pin checks let through.
    if (auto problem = rust_pin_problem(spec, found))
        return problem;
    if (auto problem = corepack_pin_problem(spec, found))
        return problem;
    return docker_daemon_problem(spec);
}

} // namespace

// A name containing a slash or backslash is taken as a path and is not searched for:
// `/usr/bin/python3` is tested directly, and `./gradlew` gives nothing even where that file
// exists. A bare name is tried in the order of `path_entries` and the first executable match wins,
// as in a shell.
std::optional<fs::path> resolve_executable_in_paths(std::string_view name,
                                                    const std::vector<fs::path>& path_entries) {
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
        fs::path path(name);
        if (path.is_absolute() && is_executable_file(path))
            return path;
        return std::nullopt;
    }
    for (const fs::path& entry : path_entries) {
        // A relative entry such as `.` would make the answer depend on the current directory, and
        // so on files of whatever folder the process happens to run in.
        if (!entry.is_absolute())
            continue;
        fs::path candidate = entry / fs::path(name);
        if (is_executable_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

// Every option goes through here, which is how `requires_user_approval` is true for each of them:
// callers have no parameter for it.
SetupToolActivationOption setup_tool_activation_option(std::string_view code,
                                                       std::string_view label,
                                                       std::string_view description,
                                                       std::string_view platform,
                                                       std::vector<std::string> commands,
                                                       std::optional<std::string> docs_url,
                                                       bool requires_network,
                                                       bool mutates_machine,
                                                       bool runs_local_commands) {
    // An option whose version text was refused offers no command, so it runs none.
    const bool runs = runs_local_commands && !commands.empty();
    // `commands` is moved from in this initializer, so `runs` has to be settled beforehand, while
    // the list can still be asked whether it is empty.
    return SetupToolActivationOption{
        .code = std::string(code),
        .label = std::string(label),
        .description = std::string(description),
        .platform = std::string(platform),
        .commands = std::move(commands),
        .docs_url = std::move(docs_url),
        .requires_network = requires_network,
        .mutates_machine = mutates_machine,
        .requires_user_approval = true,
        .runs_local_commands = runs,
    };
}

// Options are gathered in order of preference: Corepack first when a candidate uses it, then those
// chosen by tool name, then an installer page, then a general fallback. The last two steps apply
// only while the list is empty, so the result holds at least one option.
std::vector<SetupToolActivationOption> setup_tool_activation_options(const SetupToolSpec& spec) {
    std::vector<SetupToolActivationOption> options;
    if (const std::string* corepack = first_corepack_command(spec)) {
        const auto pieces = detail::split_whitespace(*corepack);
        // `corepack pnpm` yields `pnpm`, which also forms the commands `corepack enable pnpm` and
        // `corepack pnpm --version`. If nothing but spaces follows `corepack`, the tool's own name
        // is used instead.
        const std::string manager = pieces.size() > 1 ? std::string(pieces[1]) : spec.name;
        options.push_back(setup_tool_activation_option(
            "enable_corepack",
            "Enable Corepack for " + manager,
            "Use Node.js Corepack so package.json packageManager can activate the pinned " + manager
                + " release.",
            "all",
            {"corepack enable " + manager, "corepack " + manager + " --version"},
            "https://pnpm.io/installation#using-corepack",
            true,
            true,
            true));
    }
    // The text may come straight from a project file and has not been tested yet;
    // `versioned_commands` does that for each option that uses it.
    const std::string version = declared_version(spec);
    const std::string& name = spec.name;
    // Options with an empty command list and a false last argument only point to a documentation
    // page. They still say that following it needs the network and changes the machine.
    if (name == "bun") {
        options.push_back(setup_tool_activation_option(
            "install_bun",
            "Install or update Bun",
            "Install or update Bun through the official installer before replaying Bun projects.",
            "all",
            {},
            "https://bun.sh/docs/installation",
            true,
            true,
            false));
    } else if (name == "nix") {
        options.push_back(setup_tool_activation_option(
            "install_nix",
            "Install or activate Nix",
            "Install Nix or enter a shell where the nix command is already available.",
            "all",
            {},
            "https://nixos.org/download/",
            true,
            true,
            false));
    } else if (name == "python") {
        options.push_back(setup_tool_activation_option(
            "activate_python_mise",
            "Activate Python with mise",
            "Install or select the declared Python version through mise.",
            "all",
            versioned_commands(version, {"mise use -g "}, "python@"),
            "https://mise.jdx.dev/lang/python.html",
            true,
            true,
            true));
        // The platform `unix` is a group: `setup_platform_matches` accepts it for `linux` and
        // `macos`.
        options.push_back(setup_tool_activation_option(
            "activate_python_pyenv",
            "Activate Python with pyenv",
            "Install and select the declared Python version through pyenv.",
            "unix",
            versioned_commands(version, {"pyenv install -s ", "pyenv global "}),
            "https://github.com/pyenv/pyenv#installation",
            true,
            true,
            true));
    } else if (name == "docker") {
        options.push_back(setup_tool_activation_option(
            "install_docker_desktop",
            "Install or start Docker",
            "Install Docker Desktop or start the Docker service for this machine.",
            "all",
            {},
            "https://docs.docker.com/get-docker/",
            true,
            true,
            false));
    } else if (name == "node") {
        options.push_back(setup_tool_activation_option(
            "activate_node_mise",
            "Activate Node with mise",
            "Install or select the declared Node.js version through mise.",
            "all",
            versioned_commands(version, {"mise use -g "}, "node@"),
            "https://mise.jdx.dev/lang/node.html",
            true,
            true,
            true));
        options.push_back(setup_tool_activation_option(
            "activate_node_volta",
            "Activate Node with Volta",
            "Install or select the declared Node.js version through Volta.",
            "all",
            versioned_commands(version, {"volta install "}, "node@"),
            "https://docs.volta.sh/guide/getting-started",
            true,
            true,
            true));
    } else if (name == "rust") {
        // The toolchain is installed before it becomes the default. Without a usable declared
        // version both commands name `stable`.
        options.push_back(setup_tool_activation_option(
            "activate_rust_rustup",
            "Activate Rust with rustup",
            "Install the declared Rust toolchain and make it available to this shell.",
            "all",
            versioned_commands(version, {"rustup toolchain install ", "rustup default "}),
            "https://rustup.rs/",
            true,
            true,
            true));
    } else if (name == "devcontainer") {
        options.push_back(setup_tool_activation_option(
            "install_devcontainer_cli",
            "Install Dev Containers CLI",
            "Install the Dev Containers CLI or open the project in a devcontainer-capable editor.",
            "all",
            {},
            "https://containers.dev/supporting",
            true,
            true,
            false));
    }

    // Package managers with an official installer page: the option names it and runs
    // nothing, as the Bun and Nix options do.
    struct Installer {
        // The views refer to string literals, which live as long as the program, so the static
        // table below owns no text.
        std::string_view name, code, label, description, docs_url;
    };

    static constexpr Installer k_installers[] = {
        {"go",
         "install_go",
         "Install Go",
         "Install Go from the official download or the system package manager.",
         "https://go.dev/doc/install"},
        {"uv",
         "install_uv",
         "Install uv",
         "Install uv through its official installer or a package manager.",
         "https://docs.astral.sh/uv/getting-started/installation/"},
        {"poetry",
         "install_poetry",
         "Install Poetry",
         "Install Poetry through its official installer or pipx.",
         "https://python-poetry.org/docs/#installation"},
    };
    for (const Installer& installer : k_installers) {
        // The emptiness test is repeated on each pass, so an earlier option or an installer
        // already added keeps this page out.
        if (options.empty() && name == installer.name)
            options.push_back(setup_tool_activation_option(installer.code,
                                                           installer.label,
                                                           installer.description,
                                                           "all",
                                                           {},
                                                           std::string(installer.docs_url),
                                                           true,
                                                           true,
                                                           false));
    }
    // A version command installs nothing, so the fallback offers none to run.
    if (options.empty())
        options.push_back(setup_tool_activation_option(
            "install_or_activate_on_path",
            "Install or activate on PATH",
            "Install the required command or activate a shell where it is on PATH.",
            "all",
            {},
            std::nullopt,
            false,
            false,
            false));
    return options;
}

// The spec is taken by value because its strings and lists are moved into the result at the end.
// Three outcomes are possible: a candidate is available, a candidate was found but something it
// needs is missing, or none was found.
SetupToolCheck tool_check_from_spec(SetupToolSpec spec, const std::vector<fs::path>& path_entries) {
    SetupToolCheck check;
    std::optional<PinProblem> pin_problem;
    for (const std::string& command : spec.candidate_commands) {
        if (const auto found = resolve_executable_in_paths(program_of(command), path_entries)) {
            // The assignment inside the condition keeps the problem for use after the loop. The
            // search stops at the first candidate found, whichever way the test goes, so a pin
            // problem leaves `available` false and later candidates are not tried in its place.
            if ((pin_problem = download_pin_problem(spec, *found)))
                break;
            check.available_command = command;
            check.available = true;
            check.message = "setup tool `" + spec.name + "` is available via `" + command + "`";
            break;
        }
    }
    // This case must be tested before the plain "not available" one, since `available` is false in
    // both and the message below would say that a program already found is not on PATH.
    if (pin_problem) {
        check.message = pin_problem->message;
        check.unavailable_reason = pin_problem->reason;
        // Only the Rust check fills `install`, so the rustup option can be fixed here. It offers
        // the one command that closes the gap instead of the general pair from
        // `setup_tool_activation_options`, which would also change the default toolchain.
        if (pin_problem->install) {
            check.activation_hint = "install it with `" + *pin_problem->install + "`";
            check.activation_options = {setup_tool_activation_option(
                "activate_rust_rustup",
                "Activate Rust with rustup",
                "Install what the project's Rust toolchain file pins and make it available to "
                "this shell.",
                "all",
                {*pin_problem->install},
                "https://rustup.rs/",
                true,
                true,
                true)};
        } else {
            check.activation_hint = pin_problem->hint;
            // An unreadable toolchain file leaves this flag false, because installing the tool
            // again would not make the file readable.
            if (pin_problem->offer_tool_options)
                check.activation_options = setup_tool_activation_options(spec);
        }
    } else if (!check.available) {
        check.message = "setup tool `" + spec.name + "` was not found on PATH; expected "
                        + text::join(spec.candidate_commands, " or ") + " for "
                        + text::join(spec.required_by, ", ");
        check.activation_hint = activation_hint(spec);
        check.activation_options = setup_tool_activation_options(spec);
    }
    // The moves come last because the messages, hints and options above still read these members
    // of the spec.
    check.name = std::move(spec.name);
    check.source = std::move(spec.source);
    check.required_by = std::move(spec.required_by);
    check.candidate_commands = std::move(spec.candidate_commands);
    check.version_requirements = std::move(spec.version_requirements);
    return check;
}

std::vector<SetupToolCheck>
setup_tool_checks_with_paths(const fs::path& root,
                             const std::optional<std::string>& package_manager,
                             const std::vector<std::string>& package_files,
                             const std::vector<std::string>& toolchain_files,
                             const std::vector<std::string>& service_files,
                             std::vector<fs::path> path_entries,
                             const TrackedSetupFiles& tracked) {
    // The table is local to this call, so each spec can be moved out of it below without a copy.
    // The checks come out in the table's iteration order, one per entry.
    SetupToolSpecTable table = setup_tool_specs(
        root, package_manager, package_files, toolchain_files, service_files, tracked);
    std::vector<SetupToolCheck> checks;
    checks.reserve(table.size());
    for (auto& [name, spec] : table)
        checks.push_back(tool_check_from_spec(std::move(spec), path_entries));
    return checks;
}

// `all` on either side matches anything. `unix` widens only as the option's platform: an option
// for `unix` fits `linux`, but an option for `linux` does not fit a requested `unix`.
bool setup_platform_matches(std::string_view option_platform, std::string_view platform) {
    if (option_platform == "all" || platform == "all" || option_platform == platform)
        return true;
    return option_platform == "unix" && (platform == "linux" || platform == "macos");
}

namespace {

constexpr auto k_setup_tool_activation_option_fields =
    std::tuple{k_setup_tool_activation_option_facts,
               fields::disclosure_flags<SetupToolActivationOption>()};

// A member added to `SetupToolCheck` belongs in this list or among the deliberate omissions in the
// assertion below, which compares the list with the struct.
constexpr auto k_setup_tool_check_fields = std::tuple{
    k_setup_tool_check_identity,
    fields::field("candidate_commands", &SetupToolCheck::candidate_commands),
    fields::field("version_requirements", &SetupToolCheck::version_requirements),
    fields::field("available_command", &SetupToolCheck::available_command),
    fields::field("available", &SetupToolCheck::available),
    fields::field("message", &SetupToolCheck::message),
    fields::field_or_absent("activation_hint", &SetupToolCheck::activation_hint),
    // Left out when there is nothing to offer.
    fields::field_unless_empty("activation_options", &SetupToolCheck::activation_options),
    fields::disclosure_flags<SetupToolCheck>()};

// Options have no deliberate omissions, so this assertion names none, unlike the one for checks.
static_assert(fields::covers<SetupToolActivationOption>(k_setup_tool_activation_option_fields));
// Why a found command does not count stays in memory: verification words its own check.
static_assert(fields::covers<SetupToolCheck>(k_setup_tool_check_fields,
                                             fields::leaves_out(&SetupToolCheck::unavailable_reason)));

} // namespace

json::OrderedJson to_json(const SetupToolActivationOption& option) {
    return fields::write(option, k_setup_tool_activation_option_fields);
}

json::OrderedJson to_json(const SetupToolCheck& check) {
    return fields::write(check, k_setup_tool_check_fields);
}

} // namespace zorvel::setup
