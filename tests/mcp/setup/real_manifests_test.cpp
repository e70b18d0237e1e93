// Real projects' manifests (tests/data/manifests) in real repositories, served in every mode
// with fake tools on PATH: verification compares each pin as the ecosystem reads it, a
// mismatch it found makes the plan, the bootstrap and the agent's preparation not ready,
// and a file no reader here understands is named as not checked.
#include "mcp_session.hpp"

#include <zorvel/support/files.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/test/git_repo.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
using zorvel::json::Json;

// Points the process's PATH at one folder for as long as the object lives, then puts back what was
// there. It cannot be copied, because a second object holding the same saved value would restore
// PATH a second time, at a moment of its own.
class SearchPath {
public:
    explicit SearchPath(const fs::path& dir) {
        if (const char* old = std::getenv("PATH"))
            old_ = old;
        ::setenv("PATH", dir.c_str(), 1);
    }

    ~SearchPath() {
        if (old_)
            ::setenv("PATH", old_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }

    SearchPath(const SearchPath&) = delete;
    SearchPath& operator=(const SearchPath&) = delete;

private:
    // Empty only when PATH was not set at all, which the destructor answers with `unsetenv`; a
    // PATH set to an empty string is kept and set again.
    std::optional<std::string> old_;
};

struct Shape {
    std::string project; // folder under tests/data/manifests, and the project's name
    std::vector<std::pair<std::string, std::string>> tools; // name, what it prints
    // Compared in order and in full once the `not_checked` rows are dropped, so a pin that is
    // added to a manifest needs its entry here, in the place where the report lists it.
    std::vector<std::string> statuses;                      // verification's, one per pin
    std::optional<std::string> not_checked{};               // the file named as not checked
};

const std::vector<Shape> k_shapes = {
    {"phoenix", {{"mix", "Mix 1.6.6 (compiled with Erlang/OTP 26)"}}, {"mismatch"}},
    {"laravel", {{"php", "PHP 8.3.1 (cli)"}, {"composer", "Composer 2.8.4"}}, {"match"}},
    {"ayandict", {{"go", "go version go1.24.0 linux/amd64"}}, {"match", "mismatch"}},
    {"pandoc", {{"stack", "Version 2.15.5"}}, {}, "stack.yaml"},
    {"swift-argument-parser", {{"swift", "Swift version 5.10"}}, {}, "Package.swift"},
};

class RealManifests : public testing::TestWithParam<std::vector<std::string>> {
protected:
    void SetUp() override {
        // git has to be found while PATH is still the machine's own. The test body narrows PATH to
        // `bin_`, where this link is then the only git to be found.
        const auto git =
            zorvel::process::find_executable("git", std::getenv("PATH") ? std::getenv("PATH") : "");
        ASSERT_TRUE(git.has_value());
        fs::create_symlink(*git, bin_.path() / "git");
        for (const auto& shape : k_shapes) {
            repos_.push_back(std::make_unique<zorvel::test::GitRepo>(
                zorvel::test::GitRepo::InDirectory{ws_.root() / shape.project}));
            const fs::path from = fs::path(LARKSPAN_TEST_DATA_DIR) / "manifests" / shape.project;
            // Only the folder's direct entries are copied, each under its bare file name, so a
            // manifest has to lie at the top of its shape's folder.
            for (const auto& entry : fs::directory_iterator(from)) {
                const auto text = zorvel::files::read_file(entry.path());
                ASSERT_TRUE(text) << entry.path();
                repos_.back()->write(entry.path().filename().string(), *text);
            }
            repos_.back()->commit_all("first");
            for (const auto& [name, output] : shape.tools) {
                // The output goes between single quotes in a shell script, so an output in
                // `k_shapes` must not hold a single quote itself. The script prints the same line
                // whatever arguments it is given.
                const fs::path tool = bin_.write(name, "#!/bin/sh\necho '" + output + "'\n");
                ::chmod(tool.c_str(), 0755);
            }
        }
    }

    zorvel::test::TempWorkspace ws_;
    zorvel::test::TempDir bin_;
    std::vector<std::unique_ptr<zorvel::test::GitRepo>> repos_;
};

// The backticks are part of the search, so `go.mod` is not found inside a longer name or path;
// items that are not strings are passed over.
bool names(const Json& list, const std::string& file) {
    for (const auto& item : list)
        if (item.is_string() && item.get<std::string>().find("`" + file + "`") != std::string::npos)
            return true;
    return false;
}

TEST_P(RealManifests, answer_what_the_ecosystems_files_say) {
    // Set before the session starts, so that the server inherits the narrowed PATH, and declared
    // first, so that PATH is restored only after the session is destroyed.
    const SearchPath path(bin_.path());
    const bool cloud = GetParam() == std::vector<std::string>{"--cloud-agent"};
    test::McpSession session{ws_.root(), GetParam()};
    for (const auto& shape : k_shapes) {
        const Json project{{"project", shape.project}};
        if (!cloud) {
            const auto verified = session.call_tool("verify_setup_versions", project);
            ASSERT_TRUE(verified.has_value());
            std::vector<std::string> statuses;
            for (const auto& check : (*verified)["structuredContent"]["checks"])
                if (check["status"] != "not_checked")
                    statuses.push_back(check["status"]);
            EXPECT_EQ(statuses, shape.statuses) << shape.project;
        }
        const auto planned = session.call_tool("plan_setup", project);
        ASSERT_TRUE(planned.has_value());
        const Json& after = (*planned)["structuredContent"]["after"];
        // With `--cloud-agent` the verification above is not called, so no mismatch is expected of
        // the plan. In the other modes `ayandict`, with a match and a mismatch, counts as
        // mismatched, while `laravel` does not.
        const bool mismatch = !cloud
                              && std::find(shape.statuses.begin(), shape.statuses.end(), "mismatch")
                                     != shape.statuses.end();
        if (mismatch) {
            EXPECT_EQ(after["machine_ready"], false) << shape.project;
            EXPECT_EQ(after["machine_state"], "mismatch") << shape.project;
            // Works while `phoenix` and `ayandict` are the only shapes with a mismatch; a third
            // would be looked for under `go.mod` unless its own file is added here.
            EXPECT_TRUE(names(after["notes"], shape.project == "phoenix" ? "mix.exs" : "go.mod"))
                << test::result_text(*planned);
            const auto bootstrap = session.call_tool("review_setup_bootstrap", project);
            ASSERT_TRUE(bootstrap.has_value());
            EXPECT_NE((*bootstrap)["structuredContent"]["status"], "ready") << shape.project;
        }
        // Holds in each mode, `--cloud-agent` included, since it rests on the plan alone and not
        // on an earlier verification.
        if (shape.not_checked) {
            EXPECT_EQ(after["readiness_state"], "not_checked") << shape.project;
            EXPECT_TRUE(names(after["not_checked"], *shape.not_checked))
                << test::result_text(*planned);
        }
        if (mismatch || shape.not_checked) {
            EXPECT_EQ(after["ready"], false) << shape.project;
        }
    }
    EXPECT_EQ(session.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         RealManifests,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"--read-only"},
                                         std::vector<std::string>{"--cloud-agent"}));

} // namespace
} // namespace larkspan::mcp
