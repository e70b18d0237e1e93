/*
 * Spoils a record's place on disk in several ways and checks that a reader answers "absent" only
 * when nothing is there. Lambdas boil the readers' different result types down to one Said, and
 * each Place holds a function that damages a workspace. The one parameterized test crosses the two
 * tables: for its place it goes through the readers, and for each it makes a new workspace, does
 * the damage, reads, gives the folder its permissions back and then judges the answer.
 */
#include <zorvel/cloud_policy/metadata.hpp>
#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/env/contract.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/rules/rules.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/sync_config/sync_provider_config.hpp>
#include <zorvel/test/temp_dir.hpp>
#include <zorvel/vfs/placeholder_manifests.hpp>
#include <zorvel/workspace/index.hpp>
#include <zorvel/workspace/indexed_projects.hpp>
#include <zorvel/workspace/manifest.hpp>
#include <zorvel/workspace/manifest_writers.hpp>
#include <zorvel/workspace/status.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::files {
namespace {

namespace fs = std::filesystem;

// What a reader made of a record's place: nothing there, or a failure with its words.
struct Said {
    // False together with an empty `why` means the reader took what it found as a good record.
    bool absent = false;
    std::string why{};
};

template <class T>
Said said_of(const Result<std::optional<T>>& read) {
    // The error is looked at first and leaves `absent` false, so a failed read cannot pass for a
    // missing record. A successful read that holds no value gives `absent` true and no words.
    if (!read)
        return {.absent = false, .why = read.error().text()};
    return {.absent = !read->has_value(), .why = {}};
}

Said said_of(const PathPresence& presence) {
    return {.absent = presence.presence == Presence::missing,
            .why = presence.why ? presence.why->text() : std::string()};
}

struct Reader {
    std::string name;
    // The first component and the parent of this path decide which places apply: `app` has no
    // parent, so the places that spoil the folder above a record pass it over.
    fs::path record; // from the root
    std::function<Said(const fs::path& root)> read;
};

const std::vector<Reader>& readers() {
    static const std::vector<Reader> all{
        {"record_presence",
         ".zorvel/state/daemon-endpoint.json",
         [](const fs::path& root) {
             return said_of(records::record_presence(root / ".zorvel/state/daemon-endpoint.json"));
         }},
        {"daemon_endpoint",
         ".zorvel/state/daemon-endpoint.json",
         [](const fs::path& root) { return said_of(daemon::read_daemon_endpoint_metadata(root)); }},
        {"sync_provider_config",
         ".zorvel/local/sync-provider.yaml",
         [](const fs::path& root) {
             return said_of(sync_config::read_sync_provider_config(root));
         }},
        {"cloud_policy_metadata",
         ".zorvel/local/cloud-policy.yaml",
         [](const fs::path& root) {
             return said_of(cloud_policy::load_cloud_policy_metadata(root));
         }},
        {"placeholder_manifest",
         ".zorvel/cloud-objects.yaml",
         [](const fs::path& root) {
             return said_of(vfs::load_cloud_object_placeholder_manifest(root));
         }},
        {"env_contract",
         ".zorvel/env.yaml",
         [](const fs::path& root) { return said_of(env::contract_presence(root)); }},
        {"workspace_manifest",
         ".zorvel/workspace.yaml",
         [](const fs::path& root) {
             const auto loaded = workspace::load_workspace(root);
             const std::string text = loaded ? std::string() : loaded.error().text();
             // An absent manifest comes back as an error here, so its words are the only thing
             // that sets it apart from other failures. If the phrase in that message changes, the
             // nothing_there place fails for this reader.
             return Said{.absent = text.find("has no manifest") != std::string::npos, .why = text};
         }},
        {"workspace_manifest_doctor",
         ".zorvel/workspace.yaml",
         [](const fs::path& root) {
             const auto report = workspace::workspace_manifest_doctor(root);
             if (!report)
                 return Said{.absent = false, .why = report.error().text()};
             // A report without an error carries no words, so in a spoiled place it fails the
             // search for `because`, even when manifest_exists is true.
             return Said{.absent = !report->manifest_exists, .why = {}};
         }},
        {"workspace_init",
         ".zorvel/workspace.yaml",
         [](const fs::path& root) {
             // Only an absent manifest is made; anything else there is loaded and refused.
             const auto made = workspace::init_workspace(root);
             // Success is the sign of absence, and it leaves a new manifest behind; a workspace
             // made anew for each reader keeps that file away from the next one.
             return Said{.absent = made.has_value(),
                         .why = made ? std::string() : made.error().text()};
         }},
        {"index_manifest_projects",
         ".zorvel/workspace.yaml",
         [](const fs::path& root) {
             const auto found = workspace::indexable_workspace_projects(root);
             // Success can stand for absence only because no place leaves a readable manifest: the
             // one regular file put at a record, `{}`, lies in a folder that cannot be searched.
             return Said{.absent = found.has_value(),
                         .why = found ? std::string() : found.error().text()};
         }},
        {"rule_file",
         ".zorvellocal",
         [](const fs::path& root) {
             const auto rules = rules::ZorvelRules::load(root);
             return Said{.absent = rules.has_value(),
                         .why = rules ? std::string() : rules.error().text()};
         }},
        {"project_folder",
         "app",
         [](const fs::path& root) {
             // The call answers yes or no without a reason, so `why` is a fixed filler and the
             // test does not search it for this reader.
             return Said{.absent = !workspace::indexed_project_present(root, "app"),
                         .why = "not missing"};
         }},
    };
    return all;
}

struct Place {
    // Becomes the last part of the gtest name, so it must be unique and hold only letters, digits
    // and underscores.
    std::string name;
    // Spoils the record's place; false when this place does not apply to it.
    std::function<bool(const fs::path& root, const fs::path& record)> make;
    std::string because; // a part of every failure's words; "" for an absent record
    bool needs_non_root = false;
};

// The stream is a temporary that closes at the end of the statement, so the text is written out
// before a caller goes on to change permissions.
void put(const fs::path& path, std::string_view text) {
    std::ofstream(path) << text;
}

// remove_all takes away a folder with its contents and accepts a path that is not there, so the
// name is free for the file either way.
void replace_with_file(const fs::path& path) {
    fs::remove_all(path);
    put(path, "not a folder\n");
}

class RecordPlaces : public testing::TestWithParam<Place> {};

// Only a record that is not there reads as none: a folder on the way that is no folder, a
// FIFO, a link to nowhere or a folder that cannot be searched is there and unknown, said
// with why, in every reader of the system's records.
TEST_P(RecordPlaces, only_what_is_not_there_reads_as_none) {
    const auto& place = GetParam();
    if (place.needs_non_root && ::geteuid() == 0)
        GTEST_SKIP() << "a folder that cannot be searched stops no one running as root";
    for (const auto& reader : readers()) {
        test::TempWorkspace ws;
        // Places that put a file at `.zorvel/state` or `.zorvel/local` need this folder above it
        // to exist.
        fs::create_directories(ws.root() / ".zorvel");
        if (!place.make(ws.root(), reader.record))
            continue;
        const Said said = reader.read(ws.root());
        const fs::path parent = (ws.root() / reader.record).parent_path();
        std::error_code ec;
        // Without this a user other than root could not clear the closed folder when the workspace
        // goes. The error code keeps the call from throwing where the parent does not exist, as
        // for `.zorvel/state` in nothing_there.
        fs::permissions(parent, fs::perms::owner_all, fs::perm_options::add, ec);
        if (place.because.empty()) {
            EXPECT_TRUE(said.absent) << reader.name << ": " << said.why;
            continue;
        }
        EXPECT_FALSE(said.absent) << reader.name;
        if (reader.name != "project_folder") {
            EXPECT_NE(said.why.find(place.because), std::string::npos)
                << reader.name << ": " << said.why;
        }
    }
}

const fs::path k_zorvel = ".zorvel";

INSTANTIATE_TEST_SUITE_P(
    Places,
    RecordPlaces,
    testing::Values(
        Place{"nothing_there", [](const fs::path&, const fs::path&) { return true; }, ""},
        Place{"the_zorvel_folder_is_a_file",
              [](const fs::path& root, const fs::path& record) {
                  // Whole components are compared, so `.zorvel/env.yaml` applies while
                  // `.zorvellocal` does not, though it starts with the same letters.
                  if (*record.begin() != k_zorvel)
                      return false;
                  replace_with_file(root / k_zorvel);
                  return true;
              },
              "is not a directory"},
        Place{"the_folder_above_is_a_file",
              [](const fs::path& root, const fs::path& record) {
                  // For `.zorvel/env.yaml` the parent is `.zorvel`, the same damage as in the
                  // place before; `.zorvel/local/cloud-policy.yaml` has `.zorvel/local` turned
                  // into a file instead.
                  if (!record.has_parent_path())
                      return false;
                  replace_with_file(root / record.parent_path());
                  return true;
              },
              "is not a directory"},
        Place{"a_fifo_in_its_place",
              [](const fs::path& root, const fs::path& record) {
                  fs::create_directories((root / record).parent_path());
                  // Opening a FIFO to read blocks until a writer comes, so a reader that opens
                  // before it checks the file's type hangs here.
                  return ::mkfifo((root / record).c_str(), 0600) == 0;
              },
              "not a regular file"},
        Place{"a_link_to_nowhere",
              [](const fs::path& root, const fs::path& record) {
                  fs::create_directories((root / record).parent_path());
                  // A check that follows links finds nothing, just as for an absent record; only
                  // looking at the link itself tells the two apart.
                  fs::create_symlink(root / "nowhere", root / record);
                  return true;
              },
              "symbolic link"},
        Place{"a_folder_that_cannot_be_searched",
              [](const fs::path& root, const fs::path& record) {
                  if (!record.has_parent_path())
                      return false;
                  const fs::path parent = (root / record).parent_path();
                  fs::create_directories(parent);
                  // Written before the permissions go, because afterwards a user other than root
                  // can create nothing in the folder.
                  put(root / record, "{}\n");
                  fs::permissions(parent, fs::perms::none);
                  return true;
              },
              "Permission denied",
              true}),
    [](const auto& c) { return c.param.name; });

} // namespace
} // namespace zorvel::files
