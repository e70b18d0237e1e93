// The MCP server value: the workspace root and the access mode, fixed for the life of
// the process, plus the table of tool handlers. Everything a request does starts here.
#pragma once

#include <zorvel/state/local_state.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/support/sandbox.hpp>

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <larkspan/mcp/tool_table.hpp>

namespace larkspan::mcp {

enum class McpAccessMode { full, read_only, cloud_agent };

// "full", "read_only", "cloud_agent": the JSON form of the initialize reply.
[[nodiscard]] std::string_view access_mode_json(McpAccessMode mode);

// "full", "read-only", "cloud-agent": the label refusal texts use.
[[nodiscard]] std::string_view access_mode_label(McpAccessMode mode);

class McpServer {
public:
    // `root` is kept exactly as given: neither made absolute nor checked.
    McpServer(std::filesystem::path root, McpAccessMode mode);

    // The same server answering from the given table instead of every tool group.
    McpServer(std::filesystem::path root, McpAccessMode mode, ToolTable tools);

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

    [[nodiscard]] McpAccessMode mode() const { return mode_; }

    // Every tool group's handlers, registered on first use: answering `initialize` and
    // `tools/list` needs none of them.
    [[nodiscard]] const ToolTable& tool_table() const;

    // Runs `prepare` once, just before the first request that may start a child process;
    // `initialize`, `ping` and the two lists are answered from the catalog and never run it.
    void before_first_call(std::function<void()> prepare);

    // One input line to at most one reply; never fails (problems become error replies).
    [[nodiscard]] std::optional<zorvel::json::Json> handle_line(std::string_view line) const;

    // A reply as it goes on the wire (compact, keys sorted, ended by "\n"), in three pieces
    // written one after the other: a tools/list reply's middle piece is the catalog's
    // prepared bytes themselves, so nothing copies them; every other reply is all `head`.
    struct WireReply {
        std::string head;
        std::string_view body;
        std::string tail;
    };

    // The same reply as handle_line, as it goes on the wire.
    [[nodiscard]] std::optional<WireReply> handle_line_text(std::string_view line) const;

    // What the reader of the input makes of a line before anything of it is served: a
    // `ping` is answered at once (`handle_line_text` answers it without touching what a
    // running call holds), a `notifications/cancelled` names the request to stop, and
    // everything else is served in the order it came. Parses only.
    struct Inbound {
        enum class Kind { in_order, at_once, cancel };
        Kind kind = Kind::in_order;
        // In order: the request's id, when it has a valid one and may be cancelled (not
        // `initialize`). Cancel: the id of the request to stop.
        std::optional<zorvel::json::Json> id;
    };

    [[nodiscard]] static Inbound inbound(std::string_view line);

    // Whether a JSON-RPC batch (an array of messages on one line) is served: only in a
    // session that agreed on the revision that has them.
    void speak_batches(bool on) const { batches_.store(on); }

    // The tools/call outcome for the request's params (null when absent): the tool
    // result, or an error text that the caller turns into an error tool result. The call's
    // children are told in `sandbox` (a record of its own when none is given).
    [[nodiscard]] ToolOutcome call_tool(const zorvel::json::Json& params) const;
    [[nodiscard]] ToolOutcome call_tool(const zorvel::json::Json& params,
                                        const zorvel::process::SandboxRecord& sandbox) const;

    // The one context of a request this server serves: its root and mode, the voice of the
    // mode (only a full-mode session writes as the person), `name` for the rows it vouches
    // for, this process's budget.
    [[nodiscard]] Context request_context(std::string name,
                                          const zorvel::process::SandboxRecord& sandbox) const;

private:
    // handle_line_text of one message (a batch is no message).
    [[nodiscard]] std::optional<WireReply> single_text(std::string_view line) const;

    // handle_line, except that with `tools_list_id` given a tools/list request is not
    // answered: its id is stored there and the reply left absent; with `id_text` given it
    // receives the request id's own text when the reply carries that id ("" otherwise).
    [[nodiscard]] std::optional<zorvel::json::Json>
    dispatch(std::string_view line, zorvel::json::Json* tools_list_id, std::string* id_text) const;

    std::filesystem::path root_;
    McpAccessMode mode_;
    // One thread serves, so building these on first use needs no lock.
    mutable std::optional<ToolTable> tools_;
    mutable std::function<void()> before_first_call_;
    mutable std::atomic<bool> batches_{false};
};

} // namespace larkspan::mcp
