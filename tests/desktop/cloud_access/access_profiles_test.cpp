#include <zorvel/support/clock.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <larkspan/desktop/hosted/access_profiles.hpp>
#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop::cloud {
namespace {

const std::string k_token = "lq_sess_" + std::string(56, 'a');
const std::string k_api_token = "lq_live_" + std::string(56, 'b');

class AccessProfiles : public testing::Test {
protected:
    DesktopCloudAccessProfileSaveResult
    save(std::optional<std::string> org,
         std::optional<std::string> label = std::nullopt,
         const std::string& token = k_token,
         std::optional<std::int64_t> expires_at = std::nullopt) {
        auto saved = save_desktop_cloud_access_profile_for_root(
            dir.path(),
            {"https://cloud.example.test/ ", std::move(org), std::move(label), expires_at, token});
        EXPECT_TRUE(saved) << (saved ? "" : saved.error().text());
        return saved ? *saved : DesktopCloudAccessProfileSaveResult{};
    }

    std::string file_text() const {
        return *zorvel::files::read_file(desktop_cloud_access_profile_store_path(dir.path()));
    }

    zorvel::test::TempDir dir;
    MemoryKeychain keychain;
    ScopedKeychain scope{keychain};
};

TEST_F(AccessProfiles, a_saved_profile_keeps_its_token_only_in_the_keychain) {
    EXPECT_EQ(list_desktop_cloud_access_profiles_for_root(dir.path())->profiles.size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".zorvel"));

    const auto saved = save(std::string(" org_a "),
                            std::nullopt,
                            "  " + k_token + " ",
                            zorvel::clock::unix_timestamp() + 600);
    const auto& p = saved.profile;
    EXPECT_TRUE(p.profile_id.starts_with("cap_"));
    EXPECT_EQ(p.profile_id.size(), 24u);
    EXPECT_EQ(p.endpoint, "https://cloud.example.test");
    EXPECT_EQ(p.org_id, "org_a");
    EXPECT_EQ(p.label, "org_a access");
    EXPECT_EQ(p.token_prefix, "lq_sess_aaaaaaaa");
    EXPECT_EQ(p.token_kind, "session");
    EXPECT_EQ(saved.profile_count, 1u);

    const std::string text = file_text();
    EXPECT_EQ(text.find(k_token), std::string::npos);
    const auto stored = *zorvel::json::parse(text);
    EXPECT_EQ(stored["schema_version"], 2);
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(keychain.entries.at({"com.dunmoray.larkspan.cloud-access", p.profile_id}), k_token);
    const auto page = zorvel::json::dump_compact(to_json(saved));
    EXPECT_EQ(page.find(k_token), std::string::npos);
    EXPECT_NE(page.find(R"("secret_values_returned":false)"), std::string::npos);

    const auto health =
        *check_desktop_cloud_access_profile_health_for_root(dir.path(), " " + p.profile_id);
    EXPECT_EQ(health.health, "usable");
    EXPECT_TRUE(health.keychain_readable && health.token_metadata_matches);

    const auto forgotten = *forget_desktop_cloud_access_profile_for_root(dir.path(), p.profile_id);
    EXPECT_TRUE(forgotten.forgotten);
    EXPECT_EQ(forgotten.profile_count, 0u);
    EXPECT_TRUE(keychain.entries.empty());
}

TEST_F(AccessProfiles, a_resave_of_the_same_access_keeps_its_id_created_at_and_expiry) {
    const auto expiry = zorvel::clock::unix_timestamp() + 900;
    const auto first = save(std::nullopt, std::nullopt, k_token, expiry);
    EXPECT_EQ(first.profile.label, "Cloud access");
    const auto again = save(std::nullopt, std::string("Laptop"));
    EXPECT_EQ(again.profile.profile_id, first.profile.profile_id);
    EXPECT_EQ(again.profile.created_at, first.profile.created_at);
    EXPECT_EQ(again.profile.expires_at, expiry);
    EXPECT_EQ(again.profile.label, "Laptop");
    EXPECT_EQ(again.profile_count, 1u);
    const auto other_org = save(std::string("org_b"));
    EXPECT_NE(other_org.profile.profile_id, first.profile.profile_id);
    EXPECT_EQ(other_org.profile_count, 2u);

    const auto refused =
        save_desktop_cloud_access_profile_for_root(dir.path(),
                                                   {"https://cloud.example.test",
                                                    std::nullopt,
                                                    std::nullopt,
                                                    zorvel::clock::unix_timestamp(),
                                                    k_token});
    EXPECT_EQ(refused.error().text(), "access profile expiry must be a future unix timestamp");
}

TEST_F(AccessProfiles, refusals_change_neither_keychain_nor_file) {
    const auto invite = save_desktop_cloud_access_profile_for_root(dir.path(),
                                                                   {"https://cloud.example.test",
                                                                    std::nullopt,
                                                                    std::nullopt,
                                                                    std::nullopt,
                                                                    "lq_join_abcdefgh"});
    EXPECT_EQ(
        invite.error().text(),
        "device invite credentials cannot access workspaces; use a scoped session or API bearer");
    const auto label = save_desktop_cloud_access_profile_for_root(dir.path(),
                                                                  {"https://cloud.example.test",
                                                                   std::nullopt,
                                                                   std::string("my ghp_x"),
                                                                   std::nullopt,
                                                                   k_token});
    EXPECT_EQ(label.error().text(), "access profile label appears to contain a secret value");
    // A token is never saved for an endpoint it could not be sent to.
    for (const char* endpoint : {"http://cloud.example.test", "http://192.168.1.4:8080/"}) {
        const auto plain = save_desktop_cloud_access_profile_for_root(
            dir.path(), {endpoint, std::nullopt, std::nullopt, std::nullopt, k_token});
        EXPECT_EQ(plain.error().text(),
                  "cloud endpoint must use https unless it is a loopback address")
            << endpoint;
    }
    keychain.unreachable = true;
    const auto unavailable = save_desktop_cloud_access_profile_for_root(
        dir.path(),
        {"https://cloud.example.test", std::nullopt, std::nullopt, std::nullopt, k_token});
    EXPECT_EQ(unavailable.error().text(), "desktop keychain is unavailable on this machine");
    keychain.unreachable = false;
    keychain.refuse_store = true;
    const auto refused = save_desktop_cloud_access_profile_for_root(
        dir.path(),
        {"https://cloud.example.test", std::nullopt, std::nullopt, std::nullopt, k_token});
    EXPECT_EQ(refused.error().text(), "desktop keychain could not store saved cloud access");
    EXPECT_TRUE(keychain.entries.empty());
    EXPECT_FALSE(std::filesystem::exists(desktop_cloud_access_profile_store_path(dir.path())));
}

TEST_F(AccessProfiles, labels_are_cut_and_lists_are_newest_first) {
    const auto cut = save(std::nullopt, std::string(81, 'x'));
    EXPECT_EQ(cut.profile.label, std::string(80, 'x') + "…");
    // Written by hand: equal stamps order by label, a later stamp comes first.
    dir.write_settings("desktop-cloud-access.json",
                       R"({"schema_version":7,"extra":1,"profiles":[
      {"profile_id":"cap_1","label":"b","endpoint":"https://h","token_prefix":"lq_sess_","token_kind":"session","created_at":1,"updated_at":5,"unknown":true},
      {"profile_id":"cap_2","label":"a","endpoint":"https://h","org_id":null,"token_prefix":"lq_sess_","token_kind":"session","created_at":1,"updated_at":5},
      {"profile_id":"cap_3","label":"z","endpoint":"https://h","org_id":"o","token_prefix":"lq_live_","token_kind":"api","expires_at":10,"created_at":1,"updated_at":9}]})");
    const auto listed = *list_desktop_cloud_access_profiles_for_root(dir.path());
    ASSERT_EQ(listed.profiles.size(), 3u);
    EXPECT_EQ(listed.profiles[0].profile_id, "cap_3");
    EXPECT_EQ(listed.profiles[1].label, "a");
    EXPECT_EQ(listed.profiles[2].label, "b");

    // The next write gives version 2, drops the unknown keys and writes a missing org as null.
    ASSERT_TRUE(forget_desktop_cloud_access_profile_for_root(dir.path(), "cap_3"));
    const std::string text = file_text();
    EXPECT_NE(text.find(R"("schema_version": 2)"), std::string::npos);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_EQ(text.find("unknown"), std::string::npos);
    EXPECT_NE(text.find(R"("org_id": null)"), std::string::npos);
    EXPECT_EQ(text.find("expires_at"), std::string::npos);

    const auto unknown = *forget_desktop_cloud_access_profile_for_root(dir.path(), "cap_9");
    EXPECT_FALSE(unknown.forgotten);
    EXPECT_EQ(unknown.profile_count, 2u);
    EXPECT_EQ(forget_desktop_cloud_access_profile_for_root(dir.path(), "  ").error().text(),
              "access profile id is required");
}

TEST_F(AccessProfiles, a_store_that_is_not_one_is_refused_by_every_operation) {
    dir.write_settings("desktop-cloud-access.json", R"({"schema_version":2})");
    const auto listed = list_desktop_cloud_access_profiles_for_root(dir.path());
    EXPECT_EQ(listed.error().text(),
              "desktop cloud access profile metadata is not valid JSON: missing field `profiles`");
    EXPECT_FALSE(save_desktop_cloud_access_profile_for_root(
        dir.path(),
        {"https://cloud.example.test", std::nullopt, std::nullopt, std::nullopt, k_token}));
    EXPECT_TRUE(keychain.entries.empty());
}

TEST_F(AccessProfiles, health_tells_keychain_states_apart) {
    const auto p = save(std::string("org_a")).profile;
    keychain.entries.clear();
    auto health = *check_desktop_cloud_access_profile_health_for_root(dir.path(), p.profile_id);
    EXPECT_EQ(health.health, "missing_credential");
    EXPECT_TRUE(health.keychain_checked && health.keychain_missing);

    keychain.entries[{"com.dunmoray.larkspan.cloud-access", p.profile_id}] = k_api_token;
    health = *check_desktop_cloud_access_profile_health_for_root(dir.path(), p.profile_id);
    EXPECT_EQ(health.health, "metadata_mismatch");
    EXPECT_FALSE(health.token_kind_matches_metadata);
    EXPECT_FALSE(health.token_metadata_matches);

    keychain.unreachable = true;
    health = *check_desktop_cloud_access_profile_health_for_root(dir.path(), p.profile_id);
    EXPECT_EQ(health.health, "keychain_unavailable");
    EXPECT_TRUE(health.keychain_unavailable);

    health = *check_desktop_cloud_access_profile_health_for_root(dir.path(), "cap_none");
    EXPECT_EQ(health.health, "profile_missing");
    const auto page = zorvel::json::dump_compact(to_json(health));
    EXPECT_NE(page.find(R"("label":null)"), std::string::npos);
    EXPECT_NE(page.find(R"("raw_keychain_error_returned":false)"), std::string::npos);
}

TEST_F(AccessProfiles, expiry_updates_and_session_replacement) {
    const auto session = save(std::nullopt).profile;
    const auto api = save(std::string("org_a"), std::nullopt, k_api_token).profile;
    const auto later = zorvel::clock::unix_timestamp() + 7200;
    EXPECT_EQ(*update_desktop_cloud_access_profile_expiry(
                  dir.path(), session.profile_id, session.endpoint, "any_org", later),
              std::pair(true, std::uint64_t{2}));
    EXPECT_EQ(update_desktop_cloud_access_profile_expiry(
                  dir.path(), api.profile_id, api.endpoint, "org_a", later)
                  .error()
                  .text(),
              "saved cloud access profile is not a hosted session");
    EXPECT_EQ(update_desktop_cloud_access_profile_expiry(
                  dir.path(), session.profile_id, "https://other", "o", later)
                  .error()
                  .text(),
              "saved cloud access profile belongs to a different endpoint");

    const std::string rotated = "lq_sess_" + std::string(56, 'r');
    const auto replaced = *replace_desktop_cloud_access_profile_session(
        dir.path(), session.profile_id, session.endpoint, "org_b", rotated, later);
    EXPECT_EQ(replaced.first.org_id, "org_b");
    EXPECT_EQ(replaced.first.token_prefix, "lq_sess_rrrrrrrr");
    EXPECT_EQ(replaced.first.label, session.label);
    EXPECT_EQ(keychain.entries.at({"com.dunmoray.larkspan.cloud-access", session.profile_id}),
              rotated);
    EXPECT_EQ(replace_desktop_cloud_access_profile_session(
                  dir.path(), session.profile_id, session.endpoint, "org_b", k_api_token, later)
                  .error()
                  .text(),
              "switched account org response did not return a hosted session token");

    // An expired profile stays listed, reads as expired and is not read from the keychain.
    dir.write_settings("desktop-cloud-access.json", R"({"schema_version":2,"profiles":[
      {"profile_id":"cap_old","label":"old","endpoint":"https://h","token_prefix":"lq_sess_","token_kind":"session","expires_at":5,"created_at":1,"updated_at":1}]})");
    const auto health = *check_desktop_cloud_access_profile_health_for_root(dir.path(), "cap_old");
    EXPECT_EQ(health.health, "expired");
    EXPECT_TRUE(health.expired);
    EXPECT_FALSE(health.keychain_checked);
}

} // namespace
} // namespace larkspan::desktop::cloud
