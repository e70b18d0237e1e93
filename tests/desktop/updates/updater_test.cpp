// The updater against a loopback release feed, with keys and signatures made by the real
// minisign at test time.
#include <zorvel/support/files.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/fake_daemon.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>

#include <larkspan/desktop/embedded/app_config.hpp>
#include <larkspan/desktop/updates/minisign.hpp>
#include <larkspan/desktop/updates/update_commands.hpp>

namespace larkspan::desktop::updates {
namespace {

namespace fs = std::filesystem;
using zorvel::test::FakeDaemon;
using zorvel::test::FakeResponse;
using zorvel::test::TempDir;

const char* const k_config_with_updater =
    R"({"plugins":{"updater":{"pubkey":"unused","endpoints":["https://example.invalid/downloads/latest.json"]}}})";

std::string run_ok(std::vector<std::string> argv) {
    auto result = zorvel::process::run({.argv = std::move(argv),
                                        .stdin_data = std::string(),
                                        .timeout = std::chrono::seconds(20)});
    EXPECT_TRUE(result && result->exit_code == 0)
        << (result ? result->stderr_data : result.error().message());
    return result ? result->stdout_data : "";
}

std::string base64(const std::string& text) {
    auto out = run_ok({"base64", "-w0", text});
    return out;
}

// A minisign key pair in `dir`; the public key in the configuration's base64 form.
struct KeyPair {
    fs::path secret;
    std::string pubkey_b64;
};

KeyPair make_keys(const TempDir& dir, const std::string& name) {
    const fs::path pub = dir.path() / (name + ".pub");
    const fs::path sec = dir.path() / (name + ".sec");
    run_ok({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", sec.string()});
    return {sec, base64(pub.string())};
}

enum class Form { Prehashed, Legacy };

// The feed's signature field: base64 of the .minisig text for `file`, whose trusted comment
// names the version it was released as.
std::string sign(const KeyPair& key, const fs::path& file, Form form,
                 const std::string& comment = "larkspan 0.2.0") {
    const fs::path sig = file.string() + ".minisig";
    std::vector<std::string> argv = {"minisign", "-S", "-s", key.secret.string(), "-m",
                                     file.string(), "-x", sig.string(), "-t", comment};
    if (form == Form::Legacy)
        argv.push_back("-l");
    run_ok(argv);
    return base64(sig.string());
}

std::string feed(const std::string& version, const std::string& url, const std::string& sig) {
    return R"({"version":")" + version + R"(","notes":"n","platforms":{"linux-x86_64":{"url":")"
           + url + R"(","signature":")" + sig + R"("}}})";
}

class Updater : public ::testing::Test {
protected:
    void SetUp() override {
        keys_ = make_keys(dir_, "release");
        package_ = dir_.write("Larkspan_0.2.0_amd64.AppImage", "#!/bin/sh\necho new\n");
        fs::create_directories(install_);
    }

    UpdateContext context() {
        env_["LARKSPAN_UPDATER_ENDPOINT"] = server_.endpoint() + "/downloads/latest.json";
        env_["LARKSPAN_UPDATER_PUBKEY"] = keys_.pubkey_b64;
        env_["LARKSPAN_UPDATER_INSTALL_DIR"] = install_.string();
        return UpdateContext{k_config_with_updater, "0.1.7",
                             [this](std::string_view name) -> std::optional<std::string> {
                                 const auto it = env_.find(std::string(name));
                                 if (it == env_.end())
                                     return std::nullopt;
                                 return it->second;
                             },
                             [this](const fs::path& installed) {
                                 restarted_ = installed;
                                 return true;
                             }};
    }

    std::string package_url() const { return server_.endpoint() + "/files/Larkspan_0.2.0_amd64.AppImage"; }

    void serve(const std::string& feed_body, const std::string& package_body) {
        server_.route("GET", "/downloads/latest.json", FakeResponse{.body = feed_body});
        server_.route("GET", "/files/Larkspan_0.2.0_amd64.AppImage",
                      FakeResponse{.body = package_body,
                                   .content_type = "application/octet-stream"});
    }

    std::size_t package_requests() const {
        std::size_t n = 0;
        for (const auto& r : server_.requests())
            n += r.path.starts_with("/files/") ? 1 : 0;
        return n;
    }

    TempDir dir_;
    FakeDaemon server_;
    KeyPair keys_;
    fs::path package_;
    fs::path install_ = dir_.path() / "install";
    std::map<std::string, std::string> env_;
    std::optional<fs::path> restarted_;
};

TEST_F(Updater, installs_a_verified_update_only_after_confirmation) {
    for (const Form form : {Form::Prehashed, Form::Legacy}) {
        serve(feed("0.2.0", package_url(), sign(keys_, package_, form)),
              *zorvel::files::read_file(package_));
        const auto check = run_update_check(context());
        EXPECT_TRUE(check.checked);
        EXPECT_TRUE(check.update_available);
        EXPECT_EQ(check.latest_version, "0.2.0");
        EXPECT_EQ(check.error, std::nullopt);

        // Without confirmation nothing is downloaded.
        const std::size_t before = package_requests();
        auto install = run_update_install(context(), std::nullopt);
        EXPECT_TRUE(install.confirmation_required);
        EXPECT_TRUE(install.update_available);
        EXPECT_FALSE(install.downloaded);
        EXPECT_EQ(package_requests(), before);

        install = run_update_install(context(), true);
        EXPECT_EQ(install.error, std::nullopt);
        EXPECT_TRUE(install.installed);
        const fs::path installed = install_ / "Larkspan_0.2.0_amd64.AppImage";
        ASSERT_EQ(restarted_, installed);
        EXPECT_EQ(*zorvel::files::read_file(installed), *zorvel::files::read_file(package_));
        EXPECT_EQ(fs::status(installed).permissions() & fs::perms::owner_exec,
                  fs::perms::owner_exec);
        fs::remove(installed);
        restarted_.reset();
        const std::string text = to_json(install).dump();
        EXPECT_EQ(text.find("127.0.0.1"), std::string::npos);
        EXPECT_EQ(text.find(keys_.pubkey_b64), std::string::npos);
    }
}

struct Refusal {
    std::string name;
    std::string feed_version = "0.2.0";
    bool other_key = false;      // signed by a key that is not the configured one
    bool tampered = false;       // the package served differs from the one signed
    bool older_release = false;  // a really older release, signed as such, offered as 0.2.0
    std::string comment = "larkspan 0.2.0";
    bool redirect_feed = false;
    bool redirect_package = false;
    bool http_elsewhere = false; // an http endpoint off this machine
    std::string error{};         // a part of the expected error; empty: no update offered
};

class UpdaterRefusals : public Updater, public ::testing::WithParamInterface<Refusal> {};

TEST_P(UpdaterRefusals, install_nothing) {
    const Refusal& c = GetParam();
    const KeyPair signer = c.other_key ? make_keys(dir_, "other") : keys_;
    const fs::path signed_package =
        c.older_release ? dir_.write("Larkspan_0.0.1_amd64.AppImage", "#!/bin/sh\necho old\n")
                        : package_;
    const std::string signature = sign(
        signer, signed_package, Form::Prehashed, c.older_release ? "larkspan 0.0.1" : c.comment);
    serve(feed(c.feed_version, package_url(), signature),
          c.tampered ? "#!/bin/sh\necho evil\n" : *zorvel::files::read_file(signed_package));
    if (c.redirect_feed)
        server_.route("GET", "/downloads/latest.json",
                      FakeResponse{.status = 302, .reason = "Found",
                                   .headers = {{"Location", "/downloads/other.json"}}});
    if (c.redirect_package)
        server_.route("GET", "/files/Larkspan_0.2.0_amd64.AppImage",
                      FakeResponse{.status = 302, .reason = "Found",
                                   .headers = {{"Location", "/files/other.AppImage"}}});
    auto ctx = context();
    if (c.http_elsewhere)
        env_["LARKSPAN_UPDATER_ENDPOINT"] = "http://updates.example.invalid/downloads/latest.json";
    const auto install = run_update_install(ctx, true);
    EXPECT_FALSE(install.installed);
    EXPECT_FALSE(restarted_.has_value());
    if (c.error.empty()) {
        EXPECT_FALSE(install.update_available);
        EXPECT_EQ(install.error, std::nullopt);
        EXPECT_EQ(package_requests(), 0u);
    } else {
        ASSERT_TRUE(install.error.has_value());
        EXPECT_NE(install.error->find(c.error), std::string::npos) << *install.error;
    }
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(install_))
        ++left;
    EXPECT_EQ(left, 0u) << "nothing may be left in the install folder";
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    UpdaterRefusals,
    ::testing::Values(
        Refusal{.name = "bad_signature",
                .tampered = true,
                .error = "update download failed verification and was deleted: update "
                         "signature does not match the package"},
        Refusal{.name = "older_signed_release_offered_as_newer",
                .older_release = true,
                .error = "update download failed verification and was deleted: the signed "
                         "trusted comment does not name the offered version"},
        Refusal{.name = "comment_names_only_a_longer_version",
                .comment = "larkspan 0.2.0.1",
                .error = "does not name the offered version"},
        Refusal{.name = "another_product_signed_with_the_same_key",
                .comment = "otherapp 0.2.0",
                .error = "does not name the offered version"},
        Refusal{.name = "wrong_key",
                .other_key = true,
                .error = "update signature was made with another key"},
        Refusal{.name = "downgrade", .feed_version = "0.1.6"},
        Refusal{.name = "same_version", .feed_version = "0.1.7"},
        Refusal{.name = "prerelease_of_the_running_version", .feed_version = "0.1.7-rc.1"},
        Refusal{.name = "feed_redirect",
                .redirect_feed = true,
                .error = "release feed request was redirected; redirects are refused"},
        Refusal{.name = "package_redirect",
                .redirect_package = true,
                .error = "update download was redirected; redirects are refused"},
        Refusal{.name = "plain_http_elsewhere",
                .http_elsewhere = true,
                .error = "updater endpoint must be https"}),
    [](const ::testing::TestParamInfo<Refusal>& param_info) { return param_info.param.name; });

TEST_F(Updater, a_build_without_an_updater_section_says_so_and_echoes_confirmed) {
    auto ctx = context();
    ctx.config_text = R"({"plugins":{"updater":null}})";
    const auto check = run_update_check(ctx);
    EXPECT_FALSE(check.updater_configured);
    EXPECT_FALSE(check.checked);
    EXPECT_EQ(check.error, "updater-not-configured");
    EXPECT_EQ(check.current_version, "0.1.7");
    const auto install = run_update_install(ctx, true);
    EXPECT_TRUE(install.confirmed);
    EXPECT_FALSE(install.confirmation_required);
    EXPECT_EQ(install.error, "updater-not-configured");
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Updater, an_unsafe_offered_version_is_shown_as_null_but_still_offered) {
    serve(feed("0.2.0+build_7", package_url(), "x"), "x");
    const auto check = run_update_check(context());
    EXPECT_TRUE(check.update_available);
    EXPECT_EQ(check.latest_version, std::nullopt);
}

TEST(UpdateVersions, only_the_product_and_version_form_of_the_signed_comment_is_accepted) {
    struct Case {
        const char* comment;
        const char* version;
        bool accepted;
    };

    const Case cases[] = {
        {"larkspan 0.2.0", "0.2.0", true},
        {"larkspan 1.0.0-rc.1", " 1.0.0-rc.1 ", true},
        // Another product, another version, or more words around the version.
        {"otherapp 0.2.0", "0.2.0", false},
        {"larkspan 0.0.1 superseded-by 0.2.0", "0.2.0", false},
        {"file:Larkspan 0.2.0", "0.2.0", false},
        {"Larkspan 0.2.0", "0.2.0", false},
        {"larkspan  0.2.0", "0.2.0", false},
        {"larkspan\t0.2.0", "0.2.0", false},
        {"larkspan 0.2.0 ", "0.2.0", false},
        {" larkspan 0.2.0", "0.2.0", false},
        {"0.2.0", "0.2.0", false},
        {"timestamp:1\tversion:0.2.0\tfile:x", "0.2.0", false},
        {"version=0.2.0", "0.2.0", false},
        {"larkspan 0.0.1", "0.2.0", false},
        {"larkspan 10.2.0", "0.2.0", false},
        {"larkspan 0.2.0-rc.1", "0.2.0", false},
        {"larkspan ", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(signed_comment_names_version(c.comment, c.version), c.accepted) << c.comment;
}

TEST(UpdateVersions, safe_texts_and_order) {
    EXPECT_EQ(desktop_safe_update_version("  1.2.3-rc.1+build.5 "), "1.2.3-rc.1+build.5");
    for (const char* text : {"v1.2.3", "1.2_3", "1.2 3", "", "1234567890123456789012345678901234567890X"})
        EXPECT_EQ(desktop_safe_update_version(text), std::nullopt) << text;
    EXPECT_EQ(compare_versions("0.2.0", "0.1.7"), 1);
    EXPECT_EQ(compare_versions("0.1.10", "0.1.9"), 1);
    EXPECT_EQ(compare_versions("1.0.0-rc.1", "1.0.0"), -1);
    EXPECT_EQ(compare_versions("1.0.0-rc.2", "1.0.0-rc.10"), -1);
    EXPECT_EQ(compare_versions("1.0.0+a", "1.0.0+b"), 0);
    EXPECT_EQ(compare_versions("1.0", "1.0.0"), std::nullopt);
}

TEST(UpdateSettings, the_built_in_key_parses_and_endpoints_must_be_safe) {
    const auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    const auto settings = updater_settings(embedded_app_config_text(), "0.1.7", none);
    ASSERT_TRUE(settings) << settings.error().message();
    EXPECT_TRUE(settings->endpoint.starts_with("https://"));
    EXPECT_FALSE(settings->install_dir.has_value());
    EXPECT_TRUE(update_url_allowed("http://127.0.0.1:8080/downloads/latest.json"));
    EXPECT_TRUE(update_url_allowed("https://cloud.example/downloads/latest.json"));
    EXPECT_FALSE(update_url_allowed("http://cloud.example/downloads/latest.json"));
    EXPECT_FALSE(update_url_allowed("https://user:pw@cloud.example/latest.json"));
    EXPECT_FALSE(update_url_allowed("file:///etc/passwd"));
}

TEST(UpdateSettings, a_system_install_is_not_replaced_in_place) {
    UpdaterSettings settings;
    settings.pubkey = "x";
    const auto installed =
        download_verify_install(settings, OfferedUpdate{"0.2.0", "https://e/x.AppImage", "x"});
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message().find("system package manager"), std::string::npos);
}

} // namespace
} // namespace larkspan::desktop::updates
