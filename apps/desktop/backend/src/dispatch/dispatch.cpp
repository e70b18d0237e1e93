// The one command table, joined once from the bridge's own rows and every area's, and the
// invocation's way to its row under the guard and the page's last screen.
#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/process.hpp>
#include <zorvel/support/sandbox.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <larkspan/desktop/agent_inbox/command_rows.hpp>
#include <larkspan/desktop/bridge/command_guard.hpp>
#include <larkspan/desktop/bridge/commands.hpp>
#include <larkspan/desktop/cloud_access/command_rows.hpp>
#include <larkspan/desktop/cloud_sync/command_rows.hpp>
#include <larkspan/desktop/daemon_jobs/command_rows.hpp>
#include <larkspan/desktop/dispatch/dispatch.hpp>
#include <larkspan/desktop/embedded/plugins.hpp>
#include <larkspan/desktop/enrollment/command_rows.hpp>
#include <larkspan/desktop/env_access/command_rows.hpp>
#include <larkspan/desktop/projects/command_rows.hpp>
#include <larkspan/desktop/remote_commands/command_rows.hpp>
#include <larkspan/desktop/replay/command_rows.hpp>
#include <larkspan/desktop/setup/command_rows.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/root.hpp>
#include <larkspan/desktop/support/text_format.hpp>
#include <larkspan/desktop/transfers/command_rows.hpp>
#include <larkspan/desktop/updates/command_rows.hpp>
#include <larkspan/desktop/zorvelfs/command_rows.hpp>

namespace larkspan::desktop {

using zorvel::json::Json;

namespace {

const std::vector<CommandSpec>& joined_rows() {
    static const std::vector<CommandSpec> k_rows = [] {
        std::vector<CommandSpec> rows;
        for (const auto part : {own_command_rows(),
                                zorvelfs_command_rows(),
                                setup_command_rows(),
                                projects_command_rows(),
                                env_access_command_rows(),
                                replay_command_rows(),
                                cloud_access_command_rows(),
                                enrollment_command_rows(),
                                daemon_jobs_command_rows(),
                                transfers_command_rows(),
                                remote_commands_command_rows(),
                                agent_inbox_command_rows(),
                                cloud_sync_command_rows(),
                                updates_command_rows()})
            rows.insert(rows.end(), part.begin(), part.end());
        return rows;
    }();
    return k_rows;
}

} // namespace

std::span<const CommandSpec> command_table() {
    return joined_rows();
}

std::optional<std::size_t> find_command(std::string_view name) {
    const auto& rows = joined_rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].name == name)
            return i;
    }
    return std::nullopt;
}

namespace {

void run_plugin_operation(Invocation& invocation, DesktopHost& host) {
    if (invocation.name == k_op_deep_link_get_current) {
        const auto links = host.current_deep_links();
        invocation.responder.resolve(links ? zorvel::json::dump_compact(Json(*links)) : "null");
        return;
    }
    // The opener: `url` required, `with` never used by the page.
    std::optional<std::string> url;
    if (const auto* object = std::get_if<Json>(&invocation.payload);
        object != nullptr && object->is_object()) {
        const auto it = object->find("url");
        if (it != object->end() && it->is_string())
            url = it->get<std::string>();
    }
    if (!url) {
        invocation.responder.reject(
            detail::format_text("invalid args `url` for command `open_url`: "
                                "command open_url missing required key url"));
        return;
    }
    if (!opener_url_allowed(*url)) {
        invocation.responder.reject("Not allowed to open url " + *url);
        return;
    }
    auto opened = host.open_url(*url);
    if (!opened) {
        invocation.responder.reject(opened.error().message());
        return;
    }
    invocation.responder.resolve("null");
}

} // namespace

namespace {

void handle_unguarded(Invocation& invocation, DesktopHost& host) {
#if defined(LARKSPAN_DESKTOP_TEST_HOOKS)
    if (invocation.name == k_test_throw_command)
        throw std::runtime_error("the test command failed on purpose");
    if (invocation.name == k_test_throw_async_command) {
        answer_off_loop(invocation.name, host, std::move(invocation.responder), [](Responder) {
            throw std::runtime_error("the test command failed on purpose");
        });
        return;
    }
#endif
    if (is_plugin_operation(invocation.name)) {
        if (!plugin_operation_granted(invocation.name)) {
            invocation.responder.reject("Command " + invocation.name + " not allowed by ACL");
            return;
        }
        run_plugin_operation(invocation, host);
        return;
    }
    const auto index = find_command(invocation.name);
    if (!index) {
        invocation.responder.reject("Command " + invocation.name + " not found");
        return;
    }
    run_command_row(command_table()[*index], invocation, host);
}

} // namespace

namespace {

// The workspace the page named for the command, as the last screen's root.
std::optional<std::string> payload_root(const Payload& payload) {
    const auto* object = std::get_if<Json>(&payload);
    if (object == nullptr || !object->is_object())
        return std::nullopt;
    const auto it = object->find("root");
    if (it == object->end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The member a reply names the sandbox in when a child of its command ran without it.
constexpr std::string_view k_sandbox_note = "sandbox_note";

// A reply that says `note`: beside an object's members, after an error's text; a bare
// value or list keeps its shape.
std::string with_sandbox_note(bool ok, std::string text, const std::string& note) {
    if (!ok)
        return text + "; " + note;
    auto value = zorvel::json::parse_ordered(text);
    if (!value || !value->is_object())
        return text;
    (*value)[std::string(k_sandbox_note)] = note;
    return zorvel::json::dump_compact(*value);
}

// Every answer to the page, the guard's included, leaves through the last screen, saying
// when a child of the command ran outside the sandbox. `fence` stands until the answer, on
// whichever thread the command's body ran.
Responder screened(Responder responder,
                   std::optional<zorvel::text::PathScreen> paths,
                   zorvel::process::SandboxRecord sandbox,
                   std::shared_ptr<zorvel::process::WorkspaceFence> fence) {
    auto page = std::make_shared<Responder>(std::move(responder));
    // The record takes in the command's children until it is answered, on whichever thread
    // its body ran.
    auto entered = std::make_shared<zorvel::process::SandboxRecord::Scope>(sandbox);
    return Responder(
        [page,
         paths = std::move(paths),
         sandbox = std::move(sandbox),
         entered = std::move(entered),
         fence = std::move(fence)](bool ok, std::string text, FailureReason reason) mutable {
            fence.reset();
            entered.reset();
            const auto* screen = paths ? &*paths : nullptr;
            if (const auto note = sandbox.note())
                text = with_sandbox_note(ok, std::move(text), *note);
            if (ok)
                page->resolve(screened_page_reply(std::move(text), screen));
            else
                page->reject(screened_page_error(std::move(text), screen), reason);
        });
}

} // namespace

void handle_invocation(Invocation invocation, DesktopHost& host) {
    // The desktop is the person's own: its writes speak for them, on every thread.
    static const bool k_person = [] {
        zorvel::state::set_process_voice(zorvel::state::Voice::person);
        zorvel::state::set_tracked_probe(&zorvel::daemon::workspace_file_tracking);
        return true;
    }();
    (void)k_person;
    const std::string name = invocation.name;
    // No child a command starts finds the workspace's own programs on its PATH, its worker's
    // neither: the fence stands until the command is answered.
    std::shared_ptr<zorvel::process::WorkspaceFence> fence;
    auto root = resolve_root(payload_root(invocation.payload));
    if (root)
        fence = std::make_shared<zorvel::process::WorkspaceFence>(*root);
    // What the command needs, made once here and carried to the worker its body may run on.
    auto context = std::make_shared<CommandContext>(
        command_context(name, root ? *root : std::filesystem::path()));
    // The command's children, on this thread and on the worker it may hand its body to, note
    // the sandbox in the context's record.
    Responder answer = screened(std::move(invocation.responder),
                                page_reply_paths(name, payload_root(invocation.payload)),
                                context->sandbox_record(),
                                std::move(fence));
    guard_command(name, std::move(answer), [&](Responder responder) {
        Invocation guarded{std::move(invocation.name),
                           std::move(invocation.payload),
                           std::move(responder),
                           std::move(context)};
        handle_unguarded(guarded, host);
    });
}

} // namespace larkspan::desktop
