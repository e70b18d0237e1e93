/*
 * Scans an app bundle directory for the installers, updaters and signatures of one platform and
 * reports whether it is fit for install and update smoke tests. The verdict rests on names, file
 * types and sizes; no file is opened. A recursive walk fills one list of artifacts and one of
 * issues, the check then counts and pairs the artifacts, and the readiness flags follow from the
 * counts and the blockers. Every issue must be raised before the blockers are counted. The JSON
 * output carries counts and issue codes, not the artifact names.
 */
#include <zorvel/release/package_smoke.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

namespace zorvel::release {

namespace fs = std::filesystem;

namespace {

// The bundle directory is depth 0, so levels 0 to 4 are listed and a directory at level 5 yields a
// warning instead.
constexpr unsigned k_max_depth = 5;
constexpr std::size_t k_max_key_bytes = 512;

bool ends_with_any(std::string_view key, std::initializer_list<std::string_view> endings) {
    return std::any_of(
        endings.begin(), endings.end(), [key](std::string_view e) { return key.ends_with(e); });
}

// Without a dash the whole key counts as the system, so "linux" still selects the Linux suffixes
// even though it is not a supported key.
std::string_view os_part(std::string_view platform_key) {
    const auto dash = platform_key.find('-');
    return dash == std::string_view::npos ? platform_key : platform_key.substr(0, dash);
}

// All three texts are strings, so swapped arguments would still compile. The severity must be
// exactly "blocker" to block; any other text is counted as a warning.
void raise(std::vector<AppPackageSmokeIssue>& issues,
           std::string code,
           std::string severity,
           std::string kind) {
    issues.push_back(
        app_package_smoke_issue(std::move(code), std::move(severity), std::move(kind)));
}

} // namespace

// Splits at the first dash and compares case-sensitively. "linux-x86_64" passes, while
// "linux-x86_64-gnu" leaves "x86_64-gnu" as the architecture and is refused.
bool app_updater_platform_key_is_supported(std::string_view platform_key) {
    const auto dash = platform_key.find('-');
    if (dash == std::string_view::npos)
        return false;
    const std::string_view os = platform_key.substr(0, dash);
    const std::string_view arch = platform_key.substr(dash + 1);
    constexpr std::array<std::string_view, 3> k_os = {"linux", "darwin", "windows"};
    constexpr std::array<std::string_view, 4> k_arch = {"i686", "armv7", "x86_64", "aarch64"};
    return std::find(k_os.begin(), k_os.end(), os) != k_os.end()
           && std::find(k_arch.begin(), k_arch.end(), arch) != k_arch.end();
}

// Suffixes are compared in lower case, so the key must be lowered beforehand. One file can hold
// both roles, as ".appimage" and ".msi" do, and an unknown system assigns none.
AppPackageArtifactRoles
app_package_artifact_roles(std::string_view platform_key, std::string_view key, bool is_directory) {
    const std::string_view os = os_part(platform_key);
    AppPackageArtifactRoles roles;
    if (os == "linux" && !is_directory) {
        roles.installer = ends_with_any(key, {".appimage", ".deb", ".rpm"});
        roles.updater = ends_with_any(key, {".appimage", ".appimage.tar.gz"});
    } else if (os == "darwin") {
        // A macOS app is a directory, which makes this the one system where a directory can be an
        // artifact.
        if (is_directory) {
            roles.installer = key.ends_with(".app");
        } else {
            roles.installer = key.ends_with(".dmg");
            roles.updater = key.ends_with(".app.tar.gz");
        }
    } else if (os == "windows" && !is_directory) {
        roles.installer = ends_with_any(key, {".msi", ".exe"});
        roles.updater = ends_with_any(key, {".msi", ".exe", ".msi.zip", ".nsis.zip"});
    }
    return roles;
}

// Joins the components with forward slashes and lowers the case, so `deb/My App.DEB` becomes
// "deb/my app.deb" and suffix tests work alike on every platform.
std::optional<std::string> safe_app_package_artifact_key(const fs::path& relative) {
    std::string key;
    bool first = true;
    for (const auto& component : relative) {
        std::string text = zorvel::text::lossy_utf8(component.native());
        std::replace(text.begin(), text.end(), '\\', '/');
        if (!first)
            key += '/';
        key += text;
        first = false;
    }
    // The limit is in bytes, not characters, and is applied to the joined key.
    if (key.empty() || key.size() > k_max_key_bytes)
        return std::nullopt;
    return zorvel::text::ascii_lower(key);
}

AppPackageSmokeIssue
app_package_smoke_issue(std::string code, std::string severity, std::optional<std::string> kind) {
    return AppPackageSmokeIssue{std::move(code), std::move(severity), std::move(kind)};
}

// Appends to the caller's two lists and reports trouble as issues. An unreadable directory is a
// blocker since it may hide artifacts; a problem with a single entry is a warning, and the walk
// goes on to the next one.
void collect_app_package_artifacts(const fs::path& bundle_dir,
                                   const fs::path& directory,
                                   unsigned depth,
                                   std::string_view platform_key,
                                   std::vector<AppPackageArtifact>& artifacts,
                                   std::vector<AppPackageSmokeIssue>& issues) {
    if (depth >= k_max_depth) {
        raise(issues, "bundle-scan-depth-limited", "warning", "bundle_dir");
        return;
    }
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) {
        raise(issues, "bundle-dir-read-failed", "blocker", "bundle_dir");
        return;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            // The listing cannot go on past an entry it failed to read.
            raise(issues, "bundle-entry-read-failed", "warning", "bundle_dir");
            break;
        }
        const fs::directory_entry& entry = *it;
        std::error_code type_ec;
        // Does not follow links. With a status call that follows them, the symlink test below
        // could not match.
        const fs::file_status status = entry.symlink_status(type_ec);
        if (type_ec) {
            raise(issues, "bundle-entry-type-unavailable", "warning", "bundle_dir");
            continue;
        }
        // Following links could lead the walk out of the bundle or round in a circle.
        if (fs::is_symlink(status)) {
            raise(issues, "bundle-symlink-skipped", "warning", "artifact");
            continue;
        }
        // Taken relative to the bundle root and not to the current directory, so keys from
        // different levels can be compared.
        const auto key = safe_app_package_artifact_key(entry.path().lexically_relative(bundle_dir));
        if (!key) {
            raise(issues, "bundle-entry-path-unavailable", "warning", "artifact");
            continue;
        }
        if (fs::is_directory(status)) {
            // A directory with a role is one artifact and is not entered, so files inside a ".app"
            // are not counted. No size is taken for it, hence the false zero-byte flag.
            const auto roles = app_package_artifact_roles(platform_key, *key, true);
            if (roles.installer || roles.updater)
                artifacts.push_back({*key, roles.installer, roles.updater, false, false});
            else
                collect_app_package_artifacts(
                    bundle_dir, entry.path(), depth + 1, platform_key, artifacts, issues);
        } else if (fs::is_regular_file(status)) {
            std::error_code size_ec;
            const auto size = fs::file_size(entry.path(), size_ec);
            // A size that cannot be read counts as zero and so blocks the bundle later on.
            const bool zero = size_ec || size == 0;
            const bool signature = key->ends_with(".sig");
            const auto roles = app_package_artifact_roles(platform_key, *key, false);
            // Signatures are kept whatever the platform, because they are matched to updaters only
            // after the walk.
            if (roles.installer || roles.updater || signature)
                artifacts.push_back({*key, roles.installer, roles.updater, signature, zero});
        }
    }
}

AppPackageSmokeCheckReport check_app_package_smoke_dir(const fs::path& bundle_dir,
                                                       std::string_view platform_key,
                                                       bool require_updater_signatures) {
    AppPackageSmokeCheckReport report;
    report.require_updater_signatures = require_updater_signatures;
    // Normalised once for both the support test and the suffix rules: " Linux-X86_64 " becomes
    // "linux-x86_64".
    const std::string key = zorvel::text::ascii_lower(zorvel::text::trim(platform_key));
    std::vector<AppPackageSmokeIssue>& issues = report.issues;
    if (app_updater_platform_key_is_supported(key)) {
        report.platform = key;
    } else {
        report.platform = "unsupported";
        // The walk still runs after this blocker, so the report can show counts for an unsupported
        // key.
        raise(issues, "unsupported-platform-key", "blocker", "platform");
    }

    std::vector<AppPackageArtifact> artifacts;
    std::error_code ec;
    // Follows links, so the bundle directory itself may be a symlink, unlike the entries inside
    // it.
    const fs::file_status status = fs::status(bundle_dir, ec);
    report.bundle_dir_exists = !ec && fs::exists(status);
    if (!report.bundle_dir_exists)
        raise(issues, "bundle-dir-missing", "blocker", "bundle_dir");
    else if (!fs::is_directory(status))
        raise(issues, "bundle-dir-not-directory", "blocker", "bundle_dir");
    else
        collect_app_package_artifacts(bundle_dir, bundle_dir, 0, key, artifacts, issues);

    std::set<std::string> updater_keys;
    std::set<std::string> signature_bases;
    for (const auto& a : artifacts) {
        report.installer_artifact_count += a.installer ? 1 : 0;
        report.updater_artifact_count += a.updater ? 1 : 0;
        report.updater_signature_count += a.signature ? 1 : 0;
        report.zero_byte_artifact_count += a.zero_byte ? 1 : 0;
        if (a.updater)
            updater_keys.insert(a.key);
        // Drops the four characters of ".sig", so "app.msi.sig" gives "app.msi". The rest must
        // equal an updater key exactly, directory part included.
        if (a.signature)
            signature_bases.insert(a.key.substr(0, a.key.size() - 4));
    }
    report.artifact_count = artifacts.size();
    for (const auto& k : updater_keys)
        report.signed_updater_pair_count += signature_bases.contains(k) ? 1 : 0;

    // Not raised when the path is missing, since that has its own blocker. A path that exists but
    // is no directory gets both issues.
    if (report.bundle_dir_exists && report.installer_artifact_count == 0)
        raise(issues, "missing-installer-artifact", "blocker", "installer");
    if (require_updater_signatures) {
        if (report.updater_artifact_count == 0)
            raise(issues, "missing-updater-artifact", "blocker", "updater");
        // Rests on matched pairs, so with no updater at all both blockers are raised.
        if (report.signed_updater_pair_count == 0)
            raise(issues, "missing-updater-signature", "blocker", "signature");
    }
    // Warns only when no signature matches. With two signatures and one match, nothing is raised.
    if (report.updater_signature_count > 0 && report.signed_updater_pair_count == 0)
        raise(issues, "orphaned-updater-signature", "warning", "signature");
    // Raised once however many files are empty; the count in the report tells how many.
    if (report.zero_byte_artifact_count > 0)
        raise(issues, "zero-byte-artifact", "blocker", "artifact");

    // Blockers other than the two about updaters. Must be counted after the last raise, or a late
    // issue would be missing from the verdict.
    std::uint64_t other_blockers = 0;
    for (const auto& issue : issues) {
        if (issue.severity == "blocker") {
            ++report.blocker_count;
            // Codes are matched as text, so renaming either one where it is raised means changing
            // it here as well.
            if (issue.code != "missing-updater-artifact"
                && issue.code != "missing-updater-signature")
                ++other_blockers;
        } else {
            ++report.warning_count;
        }
    }
    // Ignores the updater blockers, so an unsigned bundle can be ready for the installer test
    // while valid is false.
    report.ready_for_installer_smoke = other_blockers == 0 && report.installer_artifact_count > 0;
    // Tests the counts themselves, because the updater blockers are raised only when signatures
    // are required.
    report.ready_for_signed_update_smoke =
        other_blockers == 0 && report.installer_artifact_count > 0
        && report.updater_artifact_count > 0 && report.signed_updater_pair_count > 0;
    report.valid = report.blocker_count == 0;
    return report;
}

namespace {

constexpr auto k_smoke_issue_fields =
    std::tuple{fields::field("code", &AppPackageSmokeIssue::code),
               fields::field("severity", &AppPackageSmokeIssue::severity),
               fields::field("artifact_kind", &AppPackageSmokeIssue::artifact_kind)};

using SmokeReport = AppPackageSmokeCheckReport;

// The check never reads names, paths, contents or signing material: each flag is a constant.
constexpr auto k_smoke_nothing_returned =
    std::tuple{fields::constant("file_names_returned", false),
               fields::constant("file_paths_returned", false),
               fields::constant("file_contents_returned", false),
               fields::constant("signing_material_returned", false),
               fields::constant("secret_values_returned", false)};

// Keys of single artifacts have no entry here. The check does not set manifest_kind, so that keeps
// the value its type gives it.
constexpr auto k_smoke_report_fields = std::tuple{
    fields::field("manifest_kind", &SmokeReport::manifest_kind),
    fields::field("valid", &SmokeReport::valid),
    fields::field("platform", &SmokeReport::platform),
    fields::field("require_updater_signatures", &SmokeReport::require_updater_signatures),
    fields::field("bundle_dir_exists", &SmokeReport::bundle_dir_exists),
    fields::field("artifact_count", &SmokeReport::artifact_count),
    fields::field("installer_artifact_count", &SmokeReport::installer_artifact_count),
    fields::field("updater_artifact_count", &SmokeReport::updater_artifact_count),
    fields::field("updater_signature_count", &SmokeReport::updater_signature_count),
    fields::field("signed_updater_pair_count", &SmokeReport::signed_updater_pair_count),
    fields::field("zero_byte_artifact_count", &SmokeReport::zero_byte_artifact_count),
    fields::field("blocker_count", &SmokeReport::blocker_count),
    fields::field("warning_count", &SmokeReport::warning_count),
    fields::field("ready_for_installer_smoke", &SmokeReport::ready_for_installer_smoke),
    fields::field("ready_for_signed_update_smoke", &SmokeReport::ready_for_signed_update_smoke),
    fields::nested("issues", &SmokeReport::issues, k_smoke_issue_fields),
    k_smoke_nothing_returned};

} // namespace

// The artifact list is local to the check and gone by now, so only what the report holds can be
// written.
json::OrderedJson to_json(const AppPackageSmokeCheckReport& r) {
    return fields::write(r, k_smoke_report_fields);
}

} // namespace zorvel::release
