// Every tool's and resource's reply as it goes on the wire, kept under tests/data/golden/mcp/
// and compared as its ordered JSON: a new, renamed or dropped field, a null that becomes
// absent or a change of order shows in the diff.
//
// The tools and resources are called on the workspace that holds one of every record (the
// fuzz targets' own, zorvel/test/record_workspace.hpp), each tool with its committed seed
// (tests/fuzz/corpus/json_rpc_line_write/tool_<name>, written by tests/fuzz/make_rpc_seeds.py),
// so each reply is a record, not the refusal of a call that named nothing. The workspace is
// put back as it was made before each call, so one reply never depends on another. A tool
// that cannot answer with its record here is in `k_refusing` with the reason; the read-only
// and cloud-agent modes keep the reply of each tool whose reply differs there, and one reply
// per kind of the gate's refusal; each kind of refusal a call meets in full mode keeps one
// reply of its own.
//
// A change made on purpose is accepted by running this suite with LARKSPAN_ACCEPT_GOLDEN=1,
// which rewrites the files; review them like code. A tool without a golden fails until then.
#include <zorvel/support/digest.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/test/golden.hpp>
#include <zorvel/test/record_workspace.hpp>
#include <zorvel/test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include <larkspan/mcp/catalog.hpp>
#include <larkspan/mcp/server.hpp>

namespace larkspan::mcp {
namespace {

namespace fs = std::filesystem;
namespace golden = zorvel::test::golden;
using zorvel::json::Json;
using zorvel::json::OrderedJson;

const fs::path k_golden = fs::path(LARKSPAN_TEST_DATA_DIR) / "golden" / "mcp";
const fs::path k_seeds = fs::path(LARKSPAN_FUZZ_CORPUS_DIR) / "json_rpc_line_write";

// The tools whose seed cannot meet its record in this workspace (a peer the suite has no fake
// for), by name with why; each still has its golden (the refusal), and leaves this table once
// it answers with a record. Every tool meets its record today.
const std::map<std::string, std::string>& k_refusing() {
    static const std::map<std::string, std::string> table = {};
    return table;
}

std::string wire_text(const McpServer& server, std::string_view line) {
    const auto wire = server.handle_line_text(line);
    return wire ? wire->head + std::string(wire->body) + wire->tail : std::string();
}

class GoldenReplies : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The machine first: the workspace's state is vouched by the key of the HOME the
        // calls see.
        home_ = std::make_unique<zorvel::test::TempDir>();
        machine_ = std::make_unique<golden::OwnMachine>(home_->path());
        try {
            workspace_ = std::make_unique<zorvel::test::RecordWorkspace>([](const fs::path& root) {
                auto server = std::make_shared<McpServer>(root, McpAccessMode::full);
                return zorvel::test::LineServer(
                    [server](std::string_view line) { return wire_text(*server, line); });
            });
        } catch (const std::exception& error) {
            unmade_ = error.what();
        }
    }

    void SetUp() override { ASSERT_TRUE(workspace_) << unmade_; }

    static void TearDownTestSuite() {
        workspace_.reset();
        machine_.reset();
        home_.reset();
    }

    // The reply to `request` in `mode`, on the workspace as it was made, normalised.
    static OrderedJson reply(McpAccessMode mode, const Json& request) {
        workspace_->restore();
        const McpServer server(workspace_->root(), mode);
        const std::string text = wire_text(server, workspace_->with_records(request.dump()));
        if (text.empty())
            return OrderedJson("no reply");
        auto parsed = zorvel::json::parse_ordered(text);
        if (!parsed)
            return OrderedJson("reply is no JSON: " + text);
        auto normaliser = volatile_texts();
        add_volatile(*parsed, normaliser);
        return golden::normalised(*parsed, normaliser);
    }

    // The folders, the daemon's port and the snapshot's id, which differ from run to run, and
    // the digest of each file of the workspace that names one of them (the manifest names its
    // root and its remote), by the file's path.
    static golden::Normaliser volatile_texts() {
        auto normaliser = golden::default_normaliser();
        normaliser.texts = {{workspace_->root().string(), "<root>"},
                            {workspace_->remote().parent_path().string(), "<remote>"},
                            {home_->path().string(), "<home>"},
                            {workspace_->daemon_address(), "<daemon>"},
                            {workspace_->snapshot_id(), "<snapshot>"}};
        const auto texts = normaliser.texts;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(workspace_->root(), ec);
             !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (!it->is_regular_file(ec))
                continue;
            const auto bytes = zorvel::files::read_file(it->path());
            if (bytes && std::ranges::any_of(texts, [&](const auto& text) {
                    return bytes->find(text.first) != std::string::npos;
                }))
                normaliser.texts.emplace_back(
                    zorvel::sha256_hex(*bytes),
                    "<sha256 of " + fs::relative(it->path(), workspace_->root()).string() + ">");
        }
        return normaliser;
    }

    // What the reply holds that differs from run to run: every time (a member named `*_at`
    // or `*_unix` holding a number) and the run's part of a worker's claim token
    // ("<name>.<nonce>-<pid>-<start ticks>-<machine>").
    static void add_volatile(const OrderedJson& value, golden::Normaliser& normaliser) {
        static const std::regex token(R"(\.([0-9a-f]{12}-[0-9]+-[0-9]+-[0-9a-f]{8})(\.parts)?$)");
        if (value.is_object()) {
            for (const auto& [key, item] : value.items()) {
                if (item.is_number() && (key.ends_with("_at") || key.ends_with("_unix")))
                    normaliser.keys.emplace(key, "<volatile>");
                add_volatile(item, normaliser);
            }
        } else if (value.is_array()) {
            for (const auto& item : value)
                add_volatile(item, normaliser);
        } else if (value.is_string()) {
            // A tool result's text is the report dumped, normalised as its fields.
            const auto& text = value.get_ref<const std::string&>();
            if (std::smatch found; std::regex_search(text, found, token))
                normaliser.texts.emplace_back(found[1].str(), "<run>");
            if (!text.empty() && (text.front() == '{' || text.front() == '['))
                if (auto parsed = zorvel::json::parse_ordered(text))
                    add_volatile(*parsed, normaliser);
        }
    }

    // The tool's committed seed as a call of id 1 (the seed's own id follows the catalog's
    // order, which no reply should depend on).
    static Json seed_call(const std::string& tool) {
        const auto text = zorvel::files::read_file(k_seeds / ("tool_" + tool));
        if (!text)
            return Json{{"no seed", tool}};
        auto call = zorvel::json::parse(*text);
        if (!call || !call->is_object())
            return Json{{"no seed", tool}};
        (*call)["id"] = 1;
        return *call;
    }

    static inline std::unique_ptr<zorvel::test::TempDir> home_;
    static inline std::unique_ptr<golden::OwnMachine> machine_;
    static inline std::unique_ptr<zorvel::test::RecordWorkspace> workspace_;
    static inline std::string unmade_;
};

bool is_refusal(const OrderedJson& reply) {
    const auto result = reply.find("result");
    return reply.contains("error")
           || (result != reply.end() && result->value("isError", false));
}

// The words of a refusal: the result's first text, or the JSON-RPC error's message.
std::string refusal_text(const OrderedJson& reply) {
    const auto text = [](const OrderedJson& value) {
        return value.is_string() ? value.get<std::string>() : value.dump();
    };
    if (const auto error = reply.find("error"); error != reply.end())
        return error->contains("message") ? text((*error)["message"]) : error->dump();
    const auto result = reply.find("result");
    if (result == reply.end() || !result->contains("content"))
        return {};
    const auto& content = (*result)["content"];
    return content.is_array() && !content.empty() && content[0].contains("text")
               ? text(content[0]["text"])
               : std::string();
}

void expect_all_golden(const fs::path& dir, const std::map<std::string, OrderedJson>& replies) {
    for (const auto& [name, reply] : replies) {
        const auto problem = golden::compare(dir / (name + ".json"), reply);
        if (!problem.empty())
            ADD_FAILURE() << name << ": " << problem;
    }
    // A golden whose tool or resource is gone is stale: remove it with the tool.
    std::set<std::string> expected;
    for (const auto& [name, reply] : replies)
        expected.insert(name);
    for (const auto& stored : golden::stored_names(dir))
        EXPECT_TRUE(expected.contains(stored)) << dir / (stored + ".json") << " has no tool";
}

TEST_F(GoldenReplies, every_tool_answers_with_its_record_in_each_mode) {
    std::map<std::string, OrderedJson> full;
    for (const auto& name : catalog::tool_names()) {
        auto answer = reply(McpAccessMode::full, seed_call(name));
        const bool refusing = k_refusing().contains(name);
        EXPECT_EQ(is_refusal(answer), refusing)
            << name << (refusing ? " answers with a record now: take it out of k_refusing"
                                 : " meets a refusal: " + refusal_text(answer));
        full.emplace(name, std::move(answer));
    }
    for (const auto& [name, why] : k_refusing())
        EXPECT_TRUE(catalog::is_tool_name(name)) << name;
    expect_all_golden(k_golden / "tools", full);

    // In a restricted mode each tool answers as in full mode, or the gate refuses it, or it
    // answers otherwise: the outline names which for every tool, and keeps the reply of each
    // tool that answers otherwise and of the first tool of each kind of the gate's refusal.
    for (const auto mode : {McpAccessMode::read_only, McpAccessMode::cloud_agent}) {
        const std::string label(access_mode_json(mode));
        const std::string gate = "MCP " + std::string(access_mode_label(mode)) + " mode blocked `";
        OrderedJson outline = OrderedJson::object();
        std::map<std::string, OrderedJson> kept;
        std::set<std::string> kinds;
        for (const auto& name : catalog::tool_names()) {
            auto answer = reply(mode, seed_call(name));
            const std::string text = refusal_text(answer);
            const std::string blocked = gate + name + "`: ";
            if (answer == full.at(name)) {
                outline[name] = "as in full mode";
            } else if (is_refusal(answer) && text.starts_with(blocked)) {
                const std::string kind = text.substr(blocked.size());
                outline[name] = "blocked: " + kind;
                if (kinds.insert(kind).second)
                    kept.emplace(name, std::move(answer));
            } else {
                outline[name] = "its own reply";
                kept.emplace(name, std::move(answer));
            }
        }
        EXPECT_EQ(golden::compare(k_golden / (label + ".json"), outline), "");
        expect_all_golden(k_golden / label, kept);
    }
}

// One reply of each kind of refusal a call can meet before or at its record, on the same
// workspace; the kinds are kept by what they say, not by the tool that says it.
TEST_F(GoldenReplies, each_kind_of_refusal_answers_as_recorded) {
    const auto call = [](std::string_view tool, Json arguments) {
        return Json{{"jsonrpc", "2.0"},
                    {"id", 1},
                    {"method", "tools/call"},
                    {"params", {{"name", std::string(tool)}, {"arguments", std::move(arguments)}}}};
    };
    const std::map<std::string, Json> kinds = {
        {"missing_argument", call("get_sync_readiness", Json::object())},
        {"argument_of_another_type", call("get_sync_readiness", {{"plan_id", "one"}})},
        {"unknown_argument", call("get_sync_readiness", {{"plan_id", 1}, {"plan", 1}})},
        {"unknown_record", call("get_sync_readiness", {{"plan_id", 987654321}})},
        {"unknown_project", call("get_env_providers", {{"project", "fuzz-missing"}})},
        {"path_outside_the_workspace", call("explain_rules", {{"path", "../outside"}})},
        {"record_in_a_refused_state", call("stage_sync_operation", {{"operation_id", 3}})},
        {"unknown_tool", call("no_such_tool", Json::object())},
    };
    std::map<std::string, OrderedJson> replies;
    for (const auto& [kind, request] : kinds) {
        auto answer = reply(McpAccessMode::full, request);
        EXPECT_TRUE(is_refusal(answer)) << kind << " is answered with a record";
        replies.emplace(kind, std::move(answer));
    }
    expect_all_golden(k_golden / "refusals", replies);
}

// Each resource read on the same workspace, so the lists it shows hold records.
TEST_F(GoldenReplies, every_resource_answers_as_recorded) {
    std::map<std::string, OrderedJson> replies;
    for (const auto& resource : catalog::resources()) {
        const std::string uri = resource["uri"].get<std::string>();
        const Json request{{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "resources/read"},
                           {"params", {{"uri", uri}}}};
        replies.emplace(golden::file_name(uri.substr(uri.rfind('/') + 1)),
                        reply(McpAccessMode::full, request));
    }
    expect_all_golden(k_golden / "resources", replies);
}

} // namespace
} // namespace larkspan::mcp
