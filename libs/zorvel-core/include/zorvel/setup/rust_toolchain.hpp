// What rustup reads for a project and what it has installed: the project's toolchain file,
// rustup's proxies, and its toolchains with their components and targets, all read from
// rustup's own files. Nothing here runs rustup.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvel::setup {

struct RustToolchainFile {
    std::string source{};                 // "rust-toolchain.toml" or "rust-toolchain"
    bool readable = false;                // rustup could read it
    std::optional<std::string> channel{}; // the toolchain it names
    std::optional<std::string> path{};    // a toolchain folder of the project's choosing
    std::vector<std::string> components{};
    std::vector<std::string> targets{};

    bool operator==(const RustToolchainFile&) const = default;
};

// A toolchain file's text read as rustup reads it: `rust-toolchain` may hold a bare channel
// name on its one line; otherwise (and always for `rust-toolchain.toml`) the `[toolchain]`
// table of a TOML document.
[[nodiscard]] RustToolchainFile parse_rust_toolchain_file(std::string_view text,
                                                          std::string_view source);

// The project's toolchain files that exist, `rust-toolchain` then `rust-toolchain.toml`
// (read through the bounded project reader: one it cannot read is not `readable`).
[[nodiscard]] std::vector<RustToolchainFile>
read_rust_toolchain_files(const std::filesystem::path& root);

// The folder rustup keeps its toolchains in: `$RUSTUP_HOME/toolchains`, else
// `~/.rustup/toolchains`; absent when neither is set.
[[nodiscard]] std::optional<std::filesystem::path> rustup_toolchains_dir();

// Whether the executable found on the search path is one of rustup's proxies (a link to,
// or a copy named after, rustup): every such proxy runs the toolchain the project pins.
[[nodiscard]] bool is_rustup_proxy(const std::filesystem::path& found);

// The folder of the toolchain installed under `channel`: the name itself (a linked
// toolchain) or the name followed by a host triple (`stable-x86_64-…`; a dated
// `nightly-2024-01-01-…` is another toolchain than `nightly`). Absent when none is.
[[nodiscard]] std::optional<std::filesystem::path>
installed_rust_toolchain(const std::filesystem::path& toolchains, std::string_view channel);

// What a toolchain file asks for that rustup has not installed.
struct RustToolchainGap {
    enum class Kind { unreadable_file, toolchain, component, target };
    Kind kind = Kind::toolchain;
    std::string source{};  // the toolchain file
    std::string channel{}; // empty for an unreadable file
    std::string name{};    // the component or target; empty otherwise
};

// The first gap of the files against the toolchains under `toolchains`: an unreadable file,
// then a pinned channel rustup lacks, then a component or target its installed toolchain
// lacks (read from the toolchain's `lib/rustlib/components`; a list that cannot be read
// counts as lacking). Absent when every file is satisfied.
[[nodiscard]] std::optional<RustToolchainGap>
rust_toolchain_gap(const std::vector<RustToolchainFile>& files,
                   const std::filesystem::path& toolchains);

} // namespace zorvel::setup
