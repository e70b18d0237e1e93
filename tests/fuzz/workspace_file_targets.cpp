// Workspace files that arrive from outside and had no target of their own: the placeholder
// manifests and the index side file kept beside them, the setup files read to detect versions, the
// hosted-vault files and the sync provider settings.
#include "fuzz_targets.hpp"
#include "vfs/manifest_index_file.hpp"
#include "vfs/manifest_reader_detail.hpp"

#include <zorvel/hosted_vault/policy.hpp>
#include <zorvel/hosted_vault/recipients.hpp>
#include <zorvel/setup/mise_files.hpp>
#include <zorvel/setup/package_manager.hpp>
#include <zorvel/setup/report.hpp>
#include <zorvel/setup/rust_toolchain.hpp>
#include <zorvel/setup/tool_names.hpp>
#include <zorvel/setup/version_range.hpp>
#include <zorvel/setup/version_probe.hpp>
#include <zorvel/setup/version_requirements.hpp>
#include <zorvel/sync_config/sync_provider_config.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/placeholder_manifests.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspan::fuzz {
namespace {

std::string text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace

int placeholder_manifest(const std::uint8_t* data, std::size_t size) {
    (void)zorvel::vfs::parse_cloud_snapshot_placeholder_manifest(text_of(data, size));
    (void)zorvel::vfs::parse_cloud_object_placeholder_manifest(text_of(data, size));
    return 0;
}

namespace {

// The quick reader of one kind over `text`, whole or handed over a few bytes at a time, and
// the manifest it gives; absent where it declines.
template <class Manifest, class View, class Quick>
std::optional<Manifest> quick_manifest(std::string_view text, bool in_pieces, Quick quick) {
    namespace detail = zorvel::vfs::detail;
    std::size_t given = 0;
    detail::ManifestInput input = in_pieces
        ? detail::ManifestInput([&](char* out, std::size_t room) -> zorvel::Result<std::size_t> {
              const std::size_t n = std::min({room, text.size() - given, std::size_t{3}});
              std::memcpy(out, text.data() + given, n);
              given += n;
              return n;
          })
        : detail::ManifestInput(text);
    Manifest head;
    std::vector<decltype(detail::owned_entry(std::declval<View>()))> list;
    if (!quick(input, head, [&](const View& e) { list.push_back(detail::owned_entry(e)); }))
        return std::nullopt;
    if constexpr (requires { head.entries; })
        head.entries = std::move(list);
    else
        head.manifests = std::move(list);
    return head;
}

// The quick reader gives what the full reader gives or declines, and reads a text in pieces
// as it reads it whole.
template <class Manifest, class View, class Quick, class Full>
void compare_readers(std::string_view text, Quick quick, Full full) {
    // A text not UTF-8 is refused before either reader sees it whole; read in pieces, the
    // quick reader finds it out itself.
    if (!zorvel::text::is_valid_utf8(text)) {
        if (quick_manifest<Manifest, View>(text, true, quick))
            property_broken("the quick reader takes a text that is not UTF-8");
        return;
    }
    const auto whole = quick_manifest<Manifest, View>(text, false, quick);
    if (quick_manifest<Manifest, View>(text, true, quick) != whole)
        property_broken("the quick reader reads a text in pieces otherwise than whole");
    if (!whole)
        return;
    const auto reference = full(std::string(text));
    if (!reference)
        property_broken("the quick reader takes a manifest the full reader refuses");
    if (!(*reference == *whole))
        property_broken("the quick reader reads a manifest otherwise than the full reader");
}

} // namespace

int placeholder_manifest_quick(const std::uint8_t* data, std::size_t size) {
    using namespace zorvel::vfs;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    compare_readers<CloudSnapshotPlaceholderManifest, SnapshotEntryView>(
        text,
        [](detail::ManifestInput& in, auto& head, const auto& each) {
            return detail::quick_read_snapshot_manifest(in, head, each);
        },
        [](const std::string& t) { return parse_cloud_snapshot_placeholder_manifest(t); });
    compare_readers<CloudObjectPlaceholderManifest, ObjectEntryView>(
        text,
        [](detail::ManifestInput& in, auto& head, const auto& each) {
            return detail::quick_read_object_manifest(in, head, each);
        },
        [](const std::string& t) { return parse_cloud_object_placeholder_manifest(t); });
    return 0;
}

namespace {

// The side file's header ends with two digests, of the bytes after the header and of the
// header's bytes before them: an unkeyed hash anyone who writes the file can compute. Mutated
// bytes almost never match them, so the body is read twice: as it is, and with both digests
// filled in, which lets the mutations reach the readers behind the check. Where the header
// ends is taken from the encoding of an empty index, which is a header alone.
std::string with_digests(std::string_view bytes) {
    namespace detail = zorvel::vfs::detail;
    static const std::size_t header =
        detail::encode_placeholder_index(
            zorvel::vfs::PlaceholderIndex::from_manifests(std::nullopt, std::nullopt), {}, {})
            .size();
    std::string sealed(bytes);
    if (sealed.size() < header)
        return sealed;
    const auto put = [&](std::size_t at, std::uint64_t value) {
        std::memcpy(sealed.data() + at, &value, sizeof value);
    };
    put(header - 16, detail::manifest_digest(std::string_view(sealed).substr(header)));
    put(header - 8, detail::manifest_digest(std::string_view(sealed).substr(0, header - 8)));
    return sealed;
}

// Any bytes either fail the side file's checks or give an index whose every record reads,
// and which reads back the same once written again.
void read_side_file(std::string_view bytes) {
    namespace detail = zorvel::vfs::detail;
    const auto decoded = detail::decode_placeholder_index(bytes);
    if (!decoded)
        return;
    const auto& index = decoded->index;
    for (std::size_t i = 0; i < index.size(); ++i) {
        const auto path = index.path_at(i);
        static_cast<void>(index.plan_at(i));
        static_cast<void>(index.size_at(i));
        static_cast<void>(index.find(path));
        static_cast<void>(index.lower_bound(path));
        static_cast<void>(index.count_with_prefix(path));
    }
    const std::string written = detail::encode_placeholder_index(
        index, decoded->snapshot, decoded->objects, decoded->read_at_ns);
    const auto again = detail::decode_placeholder_index(written);
    if (!again || again->index.size() != index.size() || again->snapshot != decoded->snapshot
        || again->objects != decoded->objects || again->read_at_ns != decoded->read_at_ns)
        property_broken("a side file written again does not read back");
    // A file the writer made already holds its digests: filling them in changes nothing.
    if (with_digests(written) != written)
        property_broken("the side file's digests are not where the target fills them in");
}

} // namespace

int placeholder_index_file(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    read_side_file(bytes);
    read_side_file(with_digests(bytes));
    // The vouch beside the file: a tag is taken only as the writer spells it.
    if (const auto tag = zorvel::vfs::detail::parse_index_vouch(bytes)) {
        if (tag->size() != 32 || tag->find_first_not_of("0123456789abcdef") != std::string::npos
            || (bytes != *tag && bytes != *tag + "\n"))
            property_broken("a vouch was taken that its writer would not have written");
    }
    return 0;
}

int setup_files(const std::uint8_t* data, std::size_t size) {
    const std::string text = text_of(data, size);
    (void)zorvel::setup::parse_package_json_volta(text, "package.json");
    (void)zorvel::setup::parse_package_json_dev_engines_runtime(text, "package.json");
    (void)zorvel::setup::parse_pnpm_workspace_node_version(text, "pnpm-workspace.yaml");
    (void)zorvel::setup::parse_pyproject_python_requirements(text, "pyproject.toml");
    (void)zorvel::setup::parse_tool_versions(text, ".tool-versions");
    for (const char* manifest : {"mix.exs", "composer.json", "pubspec.yaml", "go.mod"})
        for (const auto& requirement :
             zorvel::setup::parse_manifest_tool_requirements(manifest, text)) {
            const std::string range = zorvel::setup::comparable_range(requirement);
            (void)zorvel::setup::version_range_matches(range, "8.3.1");
        }
    // A pin is the project's text whatever file held it.
    (void)zorvel::setup::version_range_matches(
        zorvel::setup::comparable_range({.tool = "php",
                                         .requirement = text,
                                         .source = "composer.json",
                                         .manager = "composer require"}),
        "1.2.3");
    (void)zorvel::setup::parse_mise_toml_requirements(text, "mise.toml");
    (void)zorvel::setup::parse_rust_toolchain_file(text, "rust-toolchain");
    (void)zorvel::setup::parse_rust_toolchain_file(text, "rust-toolchain.toml");
    (void)zorvel::setup::is_plain_mise_version(text);
    (void)zorvel::setup::is_mise_config_file(text, zorvel::setup::MiseEnvironments::every);
    (void)zorvel::setup::first_meaningful_line(text);
    (void)zorvel::setup::parse_package_manager_spec(text);
    // What a tool on PATH prints for `--version` is outside text too.
    (void)zorvel::setup::parse_version_token(text);
    return 0;
}

// A whole project's setup files as detection reads them from disk: the input is split at
// NULs into the files below, in order (a missing part leaves its file out). No PATH is
// given, so no tool is looked for.
int setup_project(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view k_files[] = {"package.json",
                                                   ".nvmrc",
                                                   ".tool-versions",
                                                   "rust-toolchain.toml",
                                                   "pyproject.toml",
                                                   "pnpm-workspace.yaml",
                                                   ".mise.toml",
                                                   ".python-version",
                                                   "rust-toolchain",
                                                   "pnpm-lock.yaml",
                                                   "mise.toml",
                                                   ".config/mise/config.toml"};
    static const zorvel::test::TempDir project;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (const auto file : k_files) {
        std::error_code ec;
        std::filesystem::remove(project.path() / file, ec);
        if (start > text.size())
            continue;
        const auto end = std::min(text.find('\0', start), text.size());
        project.write(file, text.substr(start, end - start));
        start = end + 1;
    }
    (void)zorvel::setup::detect_setup_with_paths(project.path(), {});
    return 0;
}

// Both files are read from their place in one workspace, through the checks a real read
// makes; the workspace is made once and each input replaces the two files.
int hosted_vault_files(const std::uint8_t* data, std::size_t size) {
    static const zorvel::test::TempWorkspace workspace;
    const std::string text = text_of(data, size);
    // As the person's own, so the parser reads it (a file that came with the folder is not).
    workspace.write_settings("hosted-vault-policy.yaml", text);
    workspace.write_settings("hosted-vault-recipient-approvals.yaml", text);
    (void)zorvel::hosted_vault::load_hosted_vault_policy(workspace.root());
    namespace recipients = zorvel::hosted_vault_recipients;
    const auto approvals = recipients::load_hosted_vault_recipient_approvals(workspace.root());
    if (!approvals)
        return 0;
    // Approving one more recipient rewrites the whole file: what loads must save and load
    // back the same.
    static const zorvel::test::TempWorkspace copy;
    if (!recipients::save_hosted_vault_recipient_approvals(copy.root(), *approvals))
        property_broken("recipient approvals that load do not save");
    const auto again = recipients::load_hosted_vault_recipient_approvals(copy.root());
    if (!again || *again != *approvals)
        property_broken("saved recipient approvals do not load back the same");
    return 0;
}

int sync_config(const std::uint8_t* data, std::size_t size) {
    auto config = zorvel::sync_config::parse_sync_provider_config(text_of(data, size));
    if (!config)
        return 0;
    // Settings that read must write back to text that reads as the same settings.
    auto rendered = zorvel::sync_config::render_sync_provider_config_yaml(*config);
    if (!rendered)
        property_broken("sync settings that read do not render");
    auto again = zorvel::sync_config::parse_sync_provider_config(*rendered);
    if (!again || *again != *config)
        property_broken("rendered sync settings do not read back as the same settings");
    return 0;
}

} // namespace larkspan::fuzz
