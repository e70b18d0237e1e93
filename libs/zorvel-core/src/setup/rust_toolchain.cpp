#include "setup/text_detail.hpp"
#include "setup/toml_detail.hpp"

#include <zorvel/setup/rust_toolchain.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>

#include <cstdlib>
#include <system_error>

namespace zorvel::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t k_max_component_list_bytes = 64 * 1024;

std::vector<std::string> string_items(const detail::TomlDocument& document, std::string_view key) {
    std::vector<std::string> out;
    for (const detail::TomlLeaf* leaf : detail::toml_leaves_under(document, {"toolchain", key})) {
        if (leaf->is_string && leaf->path.size() == 3)
            out.push_back(leaf->text);
    }
    return out;
}

// The host triple of an installed toolchain folder (`stable-x86_64-unknown-linux-gnu` for
// `stable`); empty for a linked toolchain named as the channel itself.
std::string host_of(const fs::path& toolchain, std::string_view channel) {
    const std::string name = toolchain.filename().string();
    if (name.size() > channel.size() + 1 && name.starts_with(channel))
        return name.substr(channel.size() + 1);
    return {};
}

// Whether a line of rustup's component list names the component: its own name, its
// `-preview` form, or either followed by the toolchain's host triple.
bool lists_component(std::string_view line, std::string_view component, std::string_view host) {
    std::string_view base = component;
    if (base.ends_with("-preview"))
        base.remove_suffix(8);
    for (const std::string& form : {std::string(base), std::string(base) + "-preview"}) {
        if (line == form)
            return true;
        if (!line.starts_with(form + "-"))
            continue;
        const std::string_view rest = line.substr(form.size() + 1);
        if (host.empty() ? rest.find('-') != std::string_view::npos : rest == host)
            return true;
    }
    return false;
}

} // namespace

RustToolchainFile parse_rust_toolchain_file(std::string_view text, std::string_view source) {
    RustToolchainFile out;
    out.source = std::string(source);
    const std::string_view trimmed = text::trim(text);
    if (source == "rust-toolchain" && !trimmed.empty()
        && trimmed.find_first_of("\n=[") == std::string_view::npos) {
        out.readable = true;
        out.channel = std::string(trimmed);
        return out;
    }
    const detail::TomlDocument document = detail::parse_toml_document(text);
    if (!document.parsed)
        return out;
    out.readable = true;
    out.channel = detail::toml_string_at(document, {"toolchain", "channel"});
    out.path = detail::toml_string_at(document, {"toolchain", "path"});
    out.components = string_items(document, "components");
    out.targets = string_items(document, "targets");
    return out;
}

std::vector<RustToolchainFile> read_rust_toolchain_files(const fs::path& root) {
    std::vector<RustToolchainFile> out;
    for (const std::string_view file : {"rust-toolchain", "rust-toolchain.toml"}) {
        if (!detail::project_file_exists(root, file))
            continue;
        if (const auto text = detail::read_project_file(root, file))
            out.push_back(parse_rust_toolchain_file(*text, file));
        else
            out.push_back(RustToolchainFile{.source = std::string(file)});
    }
    return out;
}

std::optional<fs::path> rustup_toolchains_dir() {
    if (const char* home = std::getenv("RUSTUP_HOME"); home && *home)
        return fs::path(home) / "toolchains";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".rustup" / "toolchains";
    return std::nullopt;
}

bool is_rustup_proxy(const fs::path& found) {
    std::error_code ec;
    const fs::path target = fs::canonical(found, ec);
    const std::string name = (ec ? found : target).filename().string();
    return name.starts_with("rustup");
}

std::optional<fs::path> installed_rust_toolchain(const fs::path& toolchains,
                                                 std::string_view channel) {
    std::error_code ec;
    fs::directory_iterator it(toolchains, ec);
    if (ec || channel.empty())
        return std::nullopt;
    std::optional<fs::path> found;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == channel)
            return it->path();
        if (!found && name.size() > channel.size() + 1 && name.starts_with(channel)
            && name[channel.size()] == '-'
            && !(name[channel.size() + 1] >= '0' && name[channel.size() + 1] <= '9'))
            found = it->path();
    }
    return found;
}

std::optional<RustToolchainGap> rust_toolchain_gap(const std::vector<RustToolchainFile>& files,
                                                   const fs::path& toolchains) {
    using Kind = RustToolchainGap::Kind;
    for (const RustToolchainFile& file : files) {
        if (!file.readable)
            return RustToolchainGap{.kind = Kind::unreadable_file, .source = file.source};
    }
    for (const RustToolchainFile& file : files) {
        if (!file.channel || file.path)
            continue;
        const std::string& channel = *file.channel;
        const auto installed = installed_rust_toolchain(toolchains, channel);
        if (!installed)
            return RustToolchainGap{
                .kind = Kind::toolchain, .source = file.source, .channel = channel};
        if (file.components.empty() && file.targets.empty())
            continue;
        const auto list = files::read_regular_file_bounded(
            *installed / "lib" / "rustlib" / "components", k_max_component_list_bytes);
        const std::string text = list && *list ? std::move(**list) : std::string();
        const std::vector<std::string_view> lines = detail::split_lines(text);
        const std::string host = host_of(*installed, channel);
        const auto listed = [&](auto&& matches) {
            for (const std::string_view line : lines) {
                if (matches(text::trim(line)))
                    return true;
            }
            return false;
        };
        for (const std::string& component : file.components) {
            if (!listed(
                    [&](std::string_view line) { return lists_component(line, component, host); }))
                return RustToolchainGap{.kind = Kind::component,
                                        .source = file.source,
                                        .channel = channel,
                                        .name = component};
        }
        for (const std::string& target : file.targets) {
            if (!listed([&](std::string_view line) { return line == "rust-std-" + target; }))
                return RustToolchainGap{.kind = Kind::target,
                                        .source = file.source,
                                        .channel = channel,
                                        .name = target};
        }
    }
    return std::nullopt;
}

} // namespace zorvel::setup
