// What the page is shown passes the last screen: every must-catch shape of the shared table,
// stored as a peer's text in the rows the overview reads or given as a command's project,
// and a path of this machine beside it, never reach the page whole.
#include "fake_host.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/test/secret_shapes.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <larkspan/desktop/dispatch/dispatch.hpp>

namespace larkspan::desktop {
namespace {

using zorvel::json::Json;

// The path is used only as text: nothing here opens the file, so the test does not depend on it
// existing.
constexpr std::string_view k_machine_path = "/etc/ssl/private/server.key";

class PageShapes : public testing::TestWithParam<zorvel::test::SecretShape> {};

TEST_P(PageShapes, reach_no_answer_whole) {
    const std::string shape = GetParam().text;
    // Both texts are tried, so a shape must be caught when the text ends right after it and also
    // when a space and a path follow.
    const std::string planted = shape + " " + std::string(k_machine_path);
    zorvel::test::TempWorkspace workspace;
    workspace.write(".zorvel/workspace.yaml",
                    "schema_version: 1\nname: demo\nroot: /demo\nprojects:\n  - path: web\n");
    {
        // The state lives only inside this block, so it is closed before any command below works
        // on the same workspace.
        auto state = zorvel::state::LocalState::open_at(
            zorvel::state::maintenance::default_state_path(workspace.root()));
        ASSERT_TRUE(state) << state.error().message();
        for (const auto& text : {shape, planted}) {
            // The same text goes into every member of this event, so whichever of them the
            // overview shows, the text has to pass the screen.
            ASSERT_TRUE(state->record_event("setup_bootstrap_command_executed",
                                            "web",
                                            Json{{"surface", text},
                                                 {"step_key", text},
                                                 {"tool", text},
                                                 {"project", text},
                                                 {"status", text}}));
            ASSERT_TRUE(state->record_event("cloud_vault_pull_requested",
                                            "web",
                                            Json{{"project", text},
                                                 {"key", "API_KEY"},
                                                 {"requested_by", text},
                                                 {"reason", text}}));
        }
    }
    const Json root = workspace.root().string();
    for (const auto& text : {shape, planted}) {
        // The overview takes only the root and meets the text through the stored events, while the
        // other two commands receive it in their input as `path` or `project`.
        for (const auto& [command, payload] : std::vector<std::pair<std::string, Json>>{
                 {"get_desktop_overview", {{"root", root}}},
                 {"hydrate_desktop_project", {{"root", root}, {"input", {{"path", text}}}}},
                 {"get_desktop_project_hydration_plan",
                  {{"root", root}, {"input", {{"project", text}}}}}}) {
            test::FakeHost host;
            test::Answers answers;
            // Whether the command succeeded is deliberately not asserted: a refusal that quotes
            // its input is held to the same rule as a reply.
            handle_invocation(Invocation{command, payload, answers.responder()}, host);
            ASSERT_EQ(answers.all.size(), 1U) << command;
            const std::string& answer = answers.all[0].text;
            // A reply is JSON text, a refusal plain text: the shape in either form.
            const std::string escaped = zorvel::json::dump_compact(Json(shape));
            // Dumping wraps the string in quotes, which the substr drops: a"b dumps to the six
            // characters "a\"b", and the four from index 1 are a\"b. A shape with nothing to
            // escape gives the same form twice.
            for (const std::string& form : {shape, escaped.substr(1, escaped.size() - 2)})
                EXPECT_EQ(answer.find(form), std::string::npos) << command << ": " << answer;
            EXPECT_EQ(answer.find(k_machine_path), std::string::npos) << command << ": " << answer;
        }
    }
}

// Table rows not marked secret are left out, since this test claims nothing about them.
std::vector<zorvel::test::SecretShape> must_catch_shapes() {
    std::vector<zorvel::test::SecretShape> out;
    for (auto& shape : zorvel::test::secret_shapes(LARKSPAN_TEST_DATA_DIR))
        if (shape.secret)
            out.push_back(std::move(shape));
    return out;
}

// GoogleTest needs the shape names to be unique and free of spaces and punctuation, because they
// become part of the test names.
INSTANTIATE_TEST_SUITE_P(SharedTable,
                         PageShapes,
                         testing::ValuesIn(must_catch_shapes()),
                         [](const auto& c) { return c.param.name; });

} // namespace
} // namespace larkspan::desktop
