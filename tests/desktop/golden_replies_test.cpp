// Every desktop command's answer, kept under tests/data/golden/desktop/ and compared as its
// ordered JSON: whether it resolved, its failure reason and its text (a JSON text shown
// parsed), so a new, renamed or dropped field, null against absent or a change of order shows
// in the diff. Each command runs in its own copy of one small workspace, with its arguments
// made from its row (the root, `false` for flags, 1 for numbers, `{}` for an input record),
// and with a home, configuration folders and update feed of the test's own.
//
// A change made on purpose is accepted by running this suite with LARKSPAN_ACCEPT_GOLDEN=1,
// which rewrites the files; review them like code. A command without a golden fails until then.
#include "fake_host.hpp"
#include "golden_reply.hpp"

#include <zorvel/test/golden.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <larkspan/desktop/dispatch/dispatch.hpp>
#include <larkspan/desktop/support/failure_reason.hpp>

namespace larkspan::desktop {
namespace {

namespace fs = std::filesystem;
namespace golden = zorvel::test::golden;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

const fs::path& k_golden = test::desktop_golden_dir();

Json arguments_of(const CommandSpec& command, const fs::path& root) {
    Json args = Json::object();
    for (const ArgSpec& arg : command.args) {
        if (arg.key == "root") {
            args["root"] = root.string();
            continue;
        }
        if (arg.presence == Presence::Optional)
            continue;
        switch (arg.type) {
        case ArgType::Text:
            args[std::string(arg.key)] = "x";
            break;
        case ArgType::Bool:
            args[std::string(arg.key)] = false;
            break;
        case ArgType::U64:
        case ArgType::I64:
        case ArgType::Usize:
            args[std::string(arg.key)] = 1;
            break;
        case ArgType::Input:
            args[std::string(arg.key)] = Json::object();
            break;
        case ArgType::App:
        case ArgType::Managed:
            break;
        }
    }
    return args;
}

// The one answer of `command` in a fresh copy of the template, normalised.
OrderedJson answer_in_copy(const golden::TemplateWorkspace& from,
                           const fs::path& home,
                           const CommandSpec& command) {
    const golden::WorkspaceCopy copy(from);
    test::FakeHost host;
    test::Answers answers;
    // As the page sends them: JSON text, parsed.
    auto payload = zorvel::json::parse(arguments_of(command, copy.root()).dump());
    handle_invocation(
        Invocation{std::string(command.name), std::move(*payload), answers.responder()}, host);
    // The folder dialog answers when the person closes it: here, without a choice.
    if (answers.all.empty() && host.pending_pick)
        host.pending_pick(std::nullopt);
    OrderedJson out = OrderedJson::object();
    out["answers"] = answers.all.size();
    if (!answers.all.empty()) {
        const auto& answer = answers.all.front();
        out["ok"] = answer.ok;
        const auto reason = failure_reason_wire_name(answer.reason);
        out["reason"] = reason ? OrderedJson(std::string(*reason)) : OrderedJson(nullptr);
        out["text"] = answer.text;
    }
    auto normaliser = copy.normaliser();
    normaliser.texts.emplace_back(home.string(), "<home>");
    return golden::normalised(out, normaliser);
}

TEST(GoldenReplies, every_command_answers_as_recorded) {
    // The process's one launch is counted before the golden HOME exists, so the telemetry reply
    // reads the same whether this test runs alone or after others.
    (void)test::startup_telemetry_root();
    // The machine first: the template's state is vouched by the key of the HOME the calls see.
    const zorvel::test::TempDir home;
    const golden::OwnMachine machine(home.path());
    const golden::TemplateWorkspace workspace;
    std::set<std::string> names;
    for (const CommandSpec& command : command_table()) {
        const std::string name(command.name);
        names.insert(name);
        const auto problem = golden::compare(k_golden / (name + ".json"),
                                             answer_in_copy(workspace, home.path(), command));
        if (!problem.empty())
            ADD_FAILURE() << name << ": " << problem;
    }
    // A golden whose command is gone is stale: remove it with the command.
    for (const auto& stored : golden::stored_names(k_golden))
        EXPECT_TRUE(names.contains(stored)) << k_golden / (stored + ".json") << " has no command";
}

} // namespace

const std::filesystem::path& test::desktop_golden_dir() {
    static const auto dir = std::filesystem::path(LARKSPAN_TEST_DATA_DIR) / "golden" / "desktop";
    return dir;
}

} // namespace larkspan::desktop
