#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/object_providers/credentials.hpp>
#include <zorvel/state/database.hpp>
#include <zorvel/state/local_state.hpp>
#include <zorvel/state/migrations.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/sync_config/saved_credentials.hpp>
#include <zorvel/sync_config/sync_provider_config.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/request.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace zorvel::state {
namespace {

namespace fs = std::filesystem;

// How the file came to be there.
enum class Made { another_key, without_mac, changed_after, tracked };

struct VouchCase {
    std::string name;
    Made made;
};

std::string case_name(const ::testing::TestParamInfo<VouchCase>& info) {
    return info.param.name;
}

// A workspace that is a git repository, so the tracked case is judged like the others.
struct Workspace {
    Workspace() { set_tracked_probe(&daemon::workspace_file_tracking); }

    test::GitRepo repo{"workspace"};

    [[nodiscard]] const fs::path& root() const { return repo.path(); }
};

std::size_t files_aside(const fs::path& folder, std::string_view name) {
    std::size_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(std::string(name) + ".came-with-folder"))
            ++count;
    return count;
}

bool names_foreign(const fs::path& root, std::string_view relative) {
    for (const auto& file : foreign_files(root))
        if (file.path == relative && file.reason == k_foreign_reason)
            return true;
    return false;
}

// A state database holding one planted event, made as the case says.
void plant_database(const Workspace& ws, Made made) {
    const auto add_row = [](LocalState& state) {
        ASSERT_TRUE(state.record_event(
            "cloud_vault_pull_approved", "API_KEY", json::Json{{"request_event_id", 2}}));
    };
    if (made == Made::another_key) {
        const test::StateHome stranger;
        auto state = LocalState::open(ws.root());
        ASSERT_TRUE(state) << state.error().message();
        add_row(*state);
        return;
    }
    if (made == Made::without_mac || made == Made::changed_after) {
        // Our schema, made as an older build or another tool would: no id, or a forged one.
        fs::create_directories(ws.root() / ".zorvel" / "state");
        auto db = Database::open(maintenance::default_state_path(ws.root()),
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(db);
        ASSERT_TRUE(migrate(*db));
        if (made == Made::changed_after) {
            ASSERT_TRUE(db->exec("INSERT INTO metadata VALUES('state_id', 'aa'), "
                                 "('state_id_mac', '"
                                 + std::string(64, '0') + "')"));
        }
        ASSERT_TRUE(db->exec("INSERT INTO events(kind, subject, detail_json, created_at) "
                             "VALUES('cloud_vault_pull_approved', 'API_KEY', "
                             "'{\"request_event_id\":2}', 1)"));
        return;
    }
    {
        auto state = LocalState::open(ws.root());
        ASSERT_TRUE(state) << state.error().message();
        add_row(*state);
    }
    ws.repo.commit_all("commit the state");
}

class ForeignDatabase : public ::testing::TestWithParam<VouchCase> {};

TEST_P(ForeignDatabase, reads_as_absent_is_named_and_moves_only_on_the_persons_word) {
    const Workspace ws;
    plant_database(ws, GetParam().made);
    const auto state_folder = ws.root() / ".zorvel" / "state";

    auto read = LocalState::open_read_only(ws.root());
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_FALSE(read->has_value());
    EXPECT_EQ(state_database_origin(ws.root()).value_or(DatabaseOrigin::ours),
              DatabaseOrigin::foreign);
    EXPECT_TRUE(names_foreign(ws.root(), ".zorvel/state/larkspan.sqlite"));

    // A write is refused in either voice and leaves the file where it is.
    for (const auto voice : {Voice::agent, Voice::person}) {
        auto write = LocalState::open(ws.root(), voice);
        ASSERT_FALSE(write);
        EXPECT_NE(write.error().message().find(k_foreign_reason), std::string::npos);
        EXPECT_EQ(files_aside(state_folder, "larkspan.sqlite"), 0u);
    }
    EXPECT_FALSE(start_afresh(ws.root(), Voice::agent));

    auto moved = start_afresh(ws.root(), Voice::person);
    if (GetParam().made == Made::tracked) {
        // A tracked path is the repository's whoever asks.
        EXPECT_FALSE(moved);
        EXPECT_EQ(files_aside(state_folder, "larkspan.sqlite"), 0u);
        return;
    }
    ASSERT_TRUE(moved) << moved.error().message();
    ASSERT_FALSE(moved->empty());
    EXPECT_EQ(moved->front().to, ".zorvel/state/larkspan.sqlite.came-with-folder");
    auto fresh = LocalState::open(ws.root());
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_TRUE(fresh->recent_events(10).value().empty());
    EXPECT_EQ(files_aside(state_folder, "larkspan.sqlite"), 1u);
    EXPECT_EQ(state_database_origin(ws.root()).value_or(DatabaseOrigin::foreign),
              DatabaseOrigin::ours);
    EXPECT_FALSE(names_foreign(ws.root(), ".zorvel/state/larkspan.sqlite"));
    // The person's own state is never started afresh, and one copy at most is kept aside.
    EXPECT_FALSE(start_afresh(ws.root(), Voice::person));
    EXPECT_EQ(files_aside(state_folder, "larkspan.sqlite"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Vouch,
                         ForeignDatabase,
                         ::testing::Values(VouchCase{"made_under_another_key", Made::another_key},
                                           VouchCase{"made_without_an_id", Made::without_mac},
                                           VouchCase{"with_a_forged_id", Made::changed_after},
                                           VouchCase{"tracked_by_git", Made::tracked}),
                         case_name);

TEST(Vouch, a_database_of_ours_is_kept_across_opens_and_readers) {
    const Workspace ws;
    {
        auto state = LocalState::open(ws.root());
        ASSERT_TRUE(state) << state.error().message();
        ASSERT_TRUE(state->record_event("index_started", std::nullopt, json::Json::object()));
    }
    auto again = LocalState::open(ws.root());
    ASSERT_TRUE(again) << again.error().message();
    auto read = LocalState::open_read_only(ws.root());
    ASSERT_TRUE(read && read->has_value());
    EXPECT_EQ((*read)->recent_events(10).value().size(), 1u);
    EXPECT_TRUE(foreign_files(ws.root()).empty());
}

constexpr std::string_view k_settings =
    "schema_version: 1\nprovider: s3\nbucket: team-bucket\nendpoint: https://s3.saved.example\n"
    "access_key_env: MY_S3_KEY\nsecret_key_env: MY_S3_SECRET\nsecret_values_stored: false\n";

sync_config::SyncProviderConfig settings() {
    auto parsed = sync_config::parse_sync_provider_config(std::string(k_settings));
    EXPECT_TRUE(parsed) << parsed.error().message();
    return *parsed;
}

void plant_settings(const Workspace& ws, Made made) {
    const auto path = sync_config::sync_provider_config_path(ws.root());
    switch (made) {
    case Made::another_key: {
        const test::StateHome stranger;
        ASSERT_TRUE(sync_config::write_sync_provider_config(ws.root(), settings()));
        return;
    }
    case Made::without_mac:
        ws.repo.write(".zorvel/local/sync-provider.yaml", k_settings);
        return;
    case Made::changed_after:
        ASSERT_TRUE(sync_config::write_sync_provider_config(ws.root(), settings()));
        ASSERT_TRUE(files::write_file_atomic(
            path, std::string(k_settings) + "session_token_env: GITHUB_TOKEN\n"));
        return;
    case Made::tracked:
        ASSERT_TRUE(sync_config::write_sync_provider_config(ws.root(), settings()));
        ws.repo.commit_all("commit the settings");
        return;
    }
}

class ForeignSettings : public ::testing::TestWithParam<VouchCase> {};

TEST_P(ForeignSettings, name_no_credential_and_are_named_by_the_doctor) {
    const Workspace ws;
    plant_settings(ws, GetParam().made);
    const auto config = sync_config::read_sync_provider_config(ws.root());
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_FALSE(config->has_value());
    EXPECT_TRUE(sync_config::saved_credential_routes(ws.root()).names.empty());
    EXPECT_TRUE(names_foreign(ws.root(), ".zorvel/local/sync-provider.yaml"));

    // Only the person's write replaces it, keeping the old file aside.
    EXPECT_FALSE(sync_config::write_sync_provider_config(ws.root(), settings()));
    if (GetParam().made == Made::tracked)
        return;
    const test::ProcessVoice person(Voice::person);
    ASSERT_TRUE(sync_config::write_sync_provider_config(ws.root(), settings()));
    EXPECT_EQ(files_aside(ws.root() / ".zorvel" / "local", "sync-provider.yaml"), 1u);
    const auto saved = sync_config::saved_credential_routes(ws.root());
    ASSERT_EQ(saved.names.size(), 2u);
    EXPECT_EQ(saved.names[0].name, "MY_S3_KEY");
    EXPECT_FALSE(names_foreign(ws.root(), ".zorvel/local/sync-provider.yaml"));
}

INSTANTIATE_TEST_SUITE_P(Vouch,
                         ForeignSettings,
                         ::testing::Values(VouchCase{"written_under_another_key", Made::another_key},
                                           VouchCase{"written_by_hand", Made::without_mac},
                                           VouchCase{"changed_after_writing", Made::changed_after},
                                           VouchCase{"tracked_by_git", Made::tracked}),
                         case_name);

TEST(Vouch, a_repository_git_cannot_read_keeps_our_state_and_takes_no_strangers_file) {
    const Workspace ws;
    {
        auto state = LocalState::open(ws.root());
        ASSERT_TRUE(state) << state.error().message();
        ASSERT_TRUE(state->record_event("index_started", std::nullopt, json::Json::object()));
    }
    ASSERT_TRUE(sync_config::write_sync_provider_config(ws.root(), settings()));
    ws.repo.write(".zorvel/local/cloud-policy.yaml", "schema_version: 1\n");
    ws.repo.write(".git/HEAD", "not a ref\n");
    ASSERT_EQ(daemon::workspace_file_tracking(ws.root(), ".zorvel/state/larkspan.sqlite"),
              Tracking::unknown);

    auto read = LocalState::open_read_only(ws.root());
    ASSERT_TRUE(read && read->has_value());
    EXPECT_EQ((*read)->recent_events(10).value().size(), 1u);
    ASSERT_TRUE(LocalState::open(ws.root()));
    const auto config = sync_config::read_sync_provider_config(ws.root());
    ASSERT_TRUE(config && config->has_value());
    const auto foreign = foreign_files(ws.root());
    ASSERT_EQ(foreign.size(), 1u);
    EXPECT_EQ(foreign[0].path, ".zorvel/local/cloud-policy.yaml");
}

TEST(Vouch, the_key_is_made_on_first_need_for_this_user_alone) {
    const test::StateHome home;
    const Workspace ws;
    const auto folder = home.path() / ".local" / "state" / "larkspan";
    EXPECT_FALSE(fs::exists(folder));
    ASSERT_TRUE(sync_config::write_sync_provider_config(ws.root(), settings()));

    struct stat folder_stat {};

    struct stat key_stat {};

    ASSERT_EQ(::stat(folder.c_str(), &folder_stat), 0);
    ASSERT_EQ(::stat((folder / "machine.key").c_str(), &key_stat), 0);
    EXPECT_EQ(folder_stat.st_mode & 0777, 0700u);
    EXPECT_EQ(key_stat.st_mode & 0777, 0600u);
    EXPECT_EQ(key_stat.st_size, 32);
    const auto read = sync_config::read_sync_provider_config(ws.root());
    ASSERT_TRUE(read && read->has_value());
}

// A key path that holds no regular file is refused at once: a FIFO there must not hold the
// opener until a writer comes.
TEST(Vouch, a_key_path_that_holds_no_regular_file_is_refused_at_once) {
    for (const std::string kind : {"fifo", "folder", "link"}) {
        SCOPED_TRACE(kind);
        const test::StateHome home;
        const Workspace ws;
        const auto folder = home.path() / ".local" / "state" / "larkspan";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        const auto key = folder / "machine.key";
        if (kind == "fifo")
            ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
        else if (kind == "folder")
            fs::create_directory(key);
        else
            fs::create_symlink(folder / "elsewhere", key);
        const auto written = sync_config::write_sync_provider_config(ws.root(), settings());
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().message().find("machine.key"), std::string::npos)
            << written.error().message();
    }
}

} // namespace
} // namespace zorvel::state
