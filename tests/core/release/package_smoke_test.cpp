/*
 * Runs the bundle check on folders built for the purpose and compares its counts, readiness flags
 * and issue codes. The table-driven test writes the listed files, scans them and checks the
 * report, while the plain tests cover a missing folder, a link and the platform key test on its
 * own. Issue codes are compared as an ordered list, so a change in their order or number fails
 * just like a new code.
 */
#include <zorvel/release/package_smoke.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zorvel::release {
namespace {

namespace fs = std::filesystem;

// Keeps order and repeats: two folders past the depth limit yield `bundle-scan-depth-limited`
// twice.
std::vector<std::string> codes(const AppPackageSmokeCheckReport& report) {
    std::vector<std::string> out;
    for (const auto& issue : report.issues)
        out.push_back(issue.code);
    return out;
}

// The defaults describe a Linux run with signatures required and nothing found, so a case names
// only what differs. Designated initializers must follow declaration order, which fixes where a
// new field can be named in the cases below.
struct PackageSmokeCase {
    std::string name;
    std::string platform = "linux-x86_64";
    bool require_signatures = true;
    std::vector<std::pair<std::string, std::string>> files{}; // path, content ("/" ends a dir)
    std::vector<std::string> issues{};
    std::uint64_t installers = 0;
    std::uint64_t updaters = 0;
    std::uint64_t signatures = 0;
    std::uint64_t pairs = 0;
    bool installer_ready = false;
    bool update_ready = false;
    std::string reported_platform = "linux-x86_64";
};

class PackageSmoke : public ::testing::TestWithParam<PackageSmokeCase> {};

TEST_P(PackageSmoke, reports_counts_flags_and_issues) {
    const PackageSmokeCase& c = GetParam();
    test::TempDir dir;
    const fs::path bundle = dir.path() / "bundle";
    fs::create_directories(bundle);
    for (const auto& [path, content] : c.files) {
        if (path.ends_with("/"))
            fs::create_directories(bundle / path);
        else
            dir.write("bundle/" + path, content);
    }
    const auto report = check_app_package_smoke_dir(bundle, c.platform, c.require_signatures);
    EXPECT_EQ(codes(report), c.issues);
    EXPECT_EQ(report.platform, c.reported_platform);
    EXPECT_EQ(report.installer_artifact_count, c.installers);
    EXPECT_EQ(report.updater_artifact_count, c.updaters);
    EXPECT_EQ(report.updater_signature_count, c.signatures);
    EXPECT_EQ(report.signed_updater_pair_count, c.pairs);
    EXPECT_EQ(report.ready_for_installer_smoke, c.installer_ready);
    EXPECT_EQ(report.ready_for_signed_update_smoke, c.update_ready);
    // Validity is tied to the blocker count, not to the list of issues being empty.
    EXPECT_EQ(report.valid, report.blocker_count == 0);
}

// An AppImage counts as both installer and updater, so together with its `.sig` it gives one
// signed pair. A `.deb` is an installer only: its `.sig` still counts as a signature but is
// reported as orphaned and forms no pair. Two empty packages share one `zero-byte-artifact` issue
// and stay in the installer count, yet the installer flag is false. In the deep case folders `5`
// and `6` each raise a depth issue, and the unseen `app.deb` leaves the installer missing. The
// Darwin key is reported trimmed and in lower case.
INSTANTIATE_TEST_SUITE_P(
    Bundles, PackageSmoke,
    ::testing::Values(
        PackageSmokeCase{.name = "signed_appimage",
             .files = {{"app.AppImage", "x"}, {"app.AppImage.sig", "s"}},
             .installers = 1, .updaters = 1, .signatures = 1, .pairs = 1,
             .installer_ready = true, .update_ready = true},
        PackageSmokeCase{.name = "unsigned_appimage",
             .files = {{"app.AppImage", "x"}},
             .issues = {"missing-updater-signature"},
             .installers = 1, .updaters = 1, .installer_ready = true},
        PackageSmokeCase{.name = "debian_package_signature_is_orphaned",
             .require_signatures = false,
             .files = {{"deb/app.deb", "x"}, {"deb/app.deb.sig", "s"}, {"notes.txt", "n"}},
             .issues = {"orphaned-updater-signature"},
             .installers = 1, .signatures = 1, .installer_ready = true},
        PackageSmokeCase{.name = "darwin_app_directory_is_not_scanned",
             .platform = " Darwin-AARCH64 ",
             .require_signatures = false,
             .files = {{"macos/App.app/Contents/inner.dmg", "x"}, {"macos/App.app.tar.gz", "x"},
                       {"macos/App.dmg", "x"}},
             .installers = 2, .updaters = 1, .installer_ready = true,
             .reported_platform = "darwin-aarch64"},
        PackageSmokeCase{.name = "empty_artifacts_raise_one_blocker",
             .require_signatures = false,
             .files = {{"a.deb", ""}, {"b.rpm", ""}},
             .issues = {"zero-byte-artifact"},
             .installers = 2},
        PackageSmokeCase{.name = "deep_files_are_not_seen",
             .require_signatures = false,
             .files = {{"1/2/3/4/5/app.deb", "x"}, {"1/2/3/4/6/", ""}},
             .issues = {"bundle-scan-depth-limited", "bundle-scan-depth-limited",
                        "missing-installer-artifact"}},
        PackageSmokeCase{.name = "unsupported_key_still_recognises_by_system",
             .platform = "linux-x86-64",
             .require_signatures = false,
             .files = {{"app.deb", "x"}},
             .issues = {"unsupported-platform-key"},
             .installers = 1,
             .reported_platform = "unsupported"}),
    [](const ::testing::TestParamInfo<PackageSmokeCase>& param_info) { return param_info.param.name; });

// A missing folder does not also raise `missing-installer-artifact`; requiring signatures adds the
// two updater codes after the folder one.
TEST(PackageSmoke, a_missing_bundle_directory_is_one_blocker_plus_the_signature_ones) {
    test::TempDir dir;
    auto report = check_app_package_smoke_dir(dir.path() / "none", "linux-x86_64", false);
    EXPECT_FALSE(report.bundle_dir_exists);
    EXPECT_EQ(codes(report), std::vector<std::string>{"bundle-dir-missing"});
    EXPECT_FALSE(report.ready_for_installer_smoke);
    report = check_app_package_smoke_dir(dir.path() / "none", "linux-x86_64", true);
    EXPECT_EQ(codes(report), (std::vector<std::string>{"bundle-dir-missing",
                                                       "missing-updater-artifact",
                                                       "missing-updater-signature"}));
}

TEST(PackageSmoke, symlinks_are_skipped_and_names_never_reported) {
    test::TempDir dir;
    dir.write("bundle/real/app.deb", "x");
    // The link points at a folder inside the same bundle, so following it would count `app.deb`
    // twice; the expected count is 1.
    fs::create_directory_symlink(dir.path() / "bundle" / "real", dir.path() / "bundle" / "link");
    const auto report = check_app_package_smoke_dir(dir.path() / "bundle", "linux-x86_64", false);
    EXPECT_EQ(codes(report), std::vector<std::string>{"bundle-symlink-skipped"});
    EXPECT_EQ(report.installer_artifact_count, 1u);
    const std::string text = to_json(report).dump();
    EXPECT_EQ(text.find("app.deb"), std::string::npos);
    // Pins the order of the output too: `manifest_kind` has to be the first key.
    EXPECT_EQ(to_json(report).begin().key(), "manifest_kind");
}

TEST(PackageSmoke, platform_keys) {
    for (const char* key : {"linux-x86_64", "darwin-aarch64", "windows-i686", "linux-armv7"})
        EXPECT_TRUE(app_updater_platform_key_is_supported(key)) << key;
    // `Linux-x86_64` is refused here although the directory check takes a key with capitals and
    // spaces, so a caller of this function has to pass the key already tidied.
    for (const char* key : {"linux", "freebsd-x86_64", "linux-x86-64", "Linux-x86_64", ""})
        EXPECT_FALSE(app_updater_platform_key_is_supported(key)) << key;
}

} // namespace
} // namespace zorvel::release
