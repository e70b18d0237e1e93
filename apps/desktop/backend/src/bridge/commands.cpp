/*
 * Carries page commands for telemetry, notifications, the tray, the folder picker, the CLI tool,
 * daemon events and the overview to the functions that do the work. A row in k_rows ties a command
 * name to its arguments, the place it runs and a handler; the handler decodes what it needs,
 * resolves the workspace root where one is used, and settles the call's responder with JSON text
 * or an error. Two handlers reach past that single reply: the picker answers later from a
 * callback, and the event subscription keeps emitting after its command has returned.
 */
#include <filesystem>
#include <zorvel/support/text.hpp>

#include <cstdlib>
#include <memory>

#include <larkspan/desktop/bridge/command_support.hpp>
#include <larkspan/desktop/bridge/commands.hpp>
#include <larkspan/desktop/daemon/daemon_events.hpp>
#include <larkspan/desktop/embedded/app_config.hpp>
#include <larkspan/desktop/embedded/release_preflight.hpp>
#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/shell/cli_tool.hpp>
#include <larkspan/desktop/shell/crash_hook.hpp>
#include <larkspan/desktop/shell/notifications.hpp>
#include <larkspan/desktop/shell/telemetry_export.hpp>
#include <larkspan/desktop/shell/telemetry_store.hpp>
#include <larkspan/desktop/shell/tray_status.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/root.hpp>

namespace larkspan::desktop {

using zorvel::json::OrderedJson;

namespace commands {

// Gives no suggestion when HOME is unset. With HOME=/home/sam the answer is /home/sam/code if that
// is a real directory, and /home/sam otherwise.
std::optional<std::string> suggest_desktop_workspace_root() {
    const char* home = std::getenv("HOME");
    if (home == nullptr)
        return std::nullopt;
    // The usual folder of one's projects when there is one, else home itself.
    std::error_code ec;
    const std::filesystem::path code = std::filesystem::path(home) / "code";
    // is_directory follows links, so the second test is what turns down a link that points at a
    // directory. The error_code overloads do not throw: a missing or unreadable folder simply
    // counts as no directory and home is used.
    if (std::filesystem::is_directory(code, ec) && !std::filesystem::is_symlink(code, ec))
        return zorvel::text::lossy_utf8(code.string());
    return zorvel::text::lossy_utf8(home);
}

} // namespace commands

namespace bridge_rows {
namespace {

// Answers the folder picker once: the folder, null on cancel, or the fixed error when the
// dialog went away without calling back.
class PickerAnswer {
public:
    explicit PickerAnswer(Responder responder)
        : responder_(std::move(responder)) {}

    // A copy would bring a second destructor that could settle the same request. Declaring these
    // and the destructor also leaves the class without a move, so it is shared through a pointer
    // instead.
    PickerAnswer(const PickerAnswer&) = delete;
    PickerAnswer& operator=(const PickerAnswer&) = delete;

    // Runs when the last holder lets go of the object. After a normal answer it does nothing;
    // otherwise this rejection is what keeps the page from waiting forever.
    ~PickerAnswer() {
        if (!responder_.answered())
            responder_.reject("folder picker was dismissed unexpectedly");
    }

    // An empty optional becomes the bare JSON null, while a folder becomes a quoted JSON string.
    // The path is passed through lossy_utf8 first because file names on disk need not be valid
    // UTF-8, which JSON text must be.
    void answer(const std::optional<std::string>& folder) {
        responder_.resolve(folder ? zorvel::json::dump_compact(
                               zorvel::json::Json(zorvel::text::lossy_utf8(*folder)))
                                  : "null");
    }

private:
    Responder responder_;
};

// The telemetry commands: the settings input is decoded first (an argument error), then
// the root is resolved; every failure reaches the page redacted.
void record_desktop_crash(const CommandCall& call) {
    // Without a root the handler returns and sends nothing itself, so in that case the reply has
    // to come from command_root. The other handlers that call it directly rely on the same rule.
    const auto root = command_root(call);
    if (!root)
        return;
    // A missing component is recorded as an empty string. The count needs no JSON library, since
    // plain decimal digits are already a valid JSON number: 3 is sent as 3.
    answer(call.responder,
           record_desktop_crash_for_root(*root, call.args.text("component").value_or("")),
           [](std::uint64_t count) { return std::to_string(count); });
}

void export_desktop_telemetry(const CommandCall& call) {
    const auto root = command_root(call);
    if (!root)
        return;
    answer(call.responder,
           export_desktop_telemetry_for_root(*root),
           [](const DesktopTelemetryExportResult& r) { return compact(to_json(r)); });
}

// Shared by the set and get commands, so the page receives the same record shape after changing
// the settings as after reading them.
std::string telemetry_status_text(const DesktopTelemetryStatusResult& r) {
    return compact(to_json(r));
}

void set_desktop_telemetry_settings(const CommandCall& call) {
    const auto input = decode_input(call, decode_desktop_telemetry_settings_input);
    if (!input)
        return;
    const auto root = command_root(call);
    if (!root)
        return;
    answer(call.responder,
           set_desktop_telemetry_settings_for_root(*root, *input),
           telemetry_status_text);
}

void get_desktop_telemetry(const CommandCall& call) {
    const auto root = command_root(call);
    if (!root)
        return;
    answer(call.responder, get_desktop_telemetry_for_root(*root), telemetry_status_text);
}

void pick_desktop_workspace_root(const CommandCall& call) {
    std::optional<std::string> start;
    if (const char* home = std::getenv("HOME"))
        start = home;
    // The responder is moved out of the call here, so nothing later in this handler may answer
    // through call.responder. The callback holds a shared pointer because PickerAnswer itself
    // cannot be copied; once this local and the callback are gone, the destructor settles a
    // request still open.
    auto answer = std::make_shared<PickerAnswer>(std::move(call.responder));
    call.host.pick_folder("Choose your code folder",
                          std::move(start),
                          [answer](std::optional<std::string> folder) { answer->answer(folder); });
}

void suggest_desktop_workspace_root(const CommandCall& call) {
    // The commands:: qualifier matters: unqualified, the name would find this handler itself,
    // which takes a CommandCall.
    const auto home = commands::suggest_desktop_workspace_root();
    call.responder.resolve(home ? zorvel::json::dump_compact(zorvel::json::Json(*home)) : "null");
}

void install_cli_tool(const CommandCall& call) {
    // The installer's own texts go to the page unredacted: they name paths, not secrets.
    auto report =
        cli_tool::install_cli_tool(cli_tool::current_environment(call.host.resource_dir()));
    if (report)
        call.responder.resolve(zorvel::json::dump_compact(cli_tool::to_json(*report)));
    else
        call.responder.reject(std::move(report).error());
}

void send_desktop_notification(const CommandCall& call) {
    const auto input = decode_input(call, decode_desktop_notification_input);
    if (input)
        answer(call.responder,
               send_desktop_notification_for_app(call.host, *input),
               [](const DesktopNotificationSendResult& r) { return compact(to_json(r)); });
}

void get_desktop_notification_status(const CommandCall& call) {
    const auto input = decode_input(call, decode_desktop_notification_permission_input);
    // The operation's value is already JSON, so compact serves as the renderer without a to_json
    // step.
    if (input)
        answer(call.responder, desktop_notification_status_for_app(*input), compact);
}

void get_desktop_notification_packaging_preflight(const CommandCall& call) {
    answer(
        call.responder,
        desktop_notification_packaging_preflight(embedded_app_config_text(),
                                                 embedded_capability_text()),
        [](const DesktopNotificationPackagingPreflightResult& r) { return compact(to_json(r)); });
}

void update_desktop_tray_status(const CommandCall& call) {
    const auto input = decode_input(call, decode_desktop_tray_status_input);
    if (!input)
        return;
    // The result of tray_state() is dereferenced directly, so the host must hold a tray state
    // before this command can run.
    answer(call.responder,
           update_desktop_tray_status_for_state(*call.host.tray_state(), *input),
           [](const DesktopTrayStatusResult& r) { return compact(to_json(r)); });
}

namespace ev = daemon_events;

void stop_daemon_event_subscription(const CommandCall& call) {
    // subscriptionId is handed on as an optional, matching its Optional mark in k_stop_args, so
    // the callee can tell a missing id from an empty one.
    answer(call.responder,
           ev::stop_daemon_event_subscription_for_state(*call.host.subscriptions(),
                                                        call.args.text("subscriptionId")),
           [](const ev::DesktopDaemonEventSubscriptionStopResult& r) {
               return compact(ev::to_json(r));
           });
}

void poll_daemon_events(const CommandCall& call) {
    with_input(call,
               ev::decode_desktop_daemon_event_input,
               ev::poll_daemon_events_for_root,
               [](const ev::DesktopDaemonEventPollResult& r) { return compact(ev::to_json(r)); });
}

void start_daemon_event_subscription(const CommandCall& call) {
    // Starting needs an emitter and the subscription table besides root and input, so a lambda
    // adapts it to the two-argument form that poll_daemon_events_for_root fits directly.
    with_input(
        call,
        ev::decode_desktop_daemon_event_input,
        [&call](const std::filesystem::path& root, const ev::DesktopDaemonEventInput& input) {
            // The emitter can outlive this command, so it owns its copy of the reply paths and
            // keeps no reference to call. It does refer to the host, which therefore has to
            // outlive the subscription.
            return ev::start_daemon_event_subscription_for_root(
                // Events leave through the same last screen as the replies.
                [&host = call.host, paths = page_reply_paths(call.args.text("root"))](
                    std::string event, std::string payload) {
                    // Just the payload is screened; the event name goes out as given. The pointer
                    // stays valid because paths lives inside the closure.
                    host.emit_event(std::move(event),
                                    screened_page_reply(std::move(payload), &paths));
                },
                *call.host.subscriptions(),
                root,
                input);
        },
        [](const ev::DesktopDaemonEventSubscriptionStartResult& r) {
            return compact(ev::to_json(r));
        });
}

void get_desktop_overview(const CommandCall& call) {
    const auto root = command_root(call);
    if (!root)
        return;
    // Counted before the overview is built and only once a root is known, so a call without a root
    // adds no launch. Each successful request for a root counts again.
    count_launch_in_workspace(*root);
    answer(call.responder, desktop_overview_for_root(call.context), [](const DesktopOverview& r) {
        return compact(to_json(r));
    });
}

using namespace arg_lists;

constexpr ArgSpec k_crash_args[] = {{"root", ArgType::Text, Presence::Optional},
                                    {"component", ArgType::Text}};
constexpr ArgSpec k_app_input[] = {{"app", ArgType::App}, {"input", ArgType::Input}};
constexpr ArgSpec k_tray_args[] = {{"state", ArgType::Managed}, {"input", ArgType::Input}};
// No root is listed, because stopping works on the host's subscription table alone.
constexpr ArgSpec k_stop_args[] = {{"subscriptions", ArgType::Managed},
                                   {"subscriptionId", ArgType::Text, Presence::Optional}};
constexpr ArgSpec k_start_args[] = {{"app", ArgType::App},
                                    {"subscriptions", ArgType::Managed},
                                    {"root", ArgType::Text, Presence::Optional},
                                    {"input", ArgType::Input}};

// The handlers have internal linkage, so a row here is their way out to the dispatcher; a new
// handler stays unreachable until it gets one. The argument list must cover what the handler reads
// by name, as with component or subscriptionId. The picker, the root suggestion, both notification
// checks and the tray update run on the loop, the rest on a worker.
constexpr CommandSpec k_rows[] = {
    {"install_cli_tool", k_app, k_worker, install_cli_tool},
    {"record_desktop_crash", k_crash_args, k_worker, record_desktop_crash},
    {"export_desktop_telemetry", k_root, k_worker, export_desktop_telemetry},
    {"set_desktop_telemetry_settings", k_root_input, k_worker, set_desktop_telemetry_settings},
    {"get_desktop_telemetry", k_root, k_worker, get_desktop_telemetry},
    {"pick_desktop_workspace_root", k_app, RunsOn::Loop, pick_desktop_workspace_root},
    {"suggest_desktop_workspace_root", {}, RunsOn::Loop, suggest_desktop_workspace_root},
    {"send_desktop_notification", k_app_input, k_worker, send_desktop_notification},
    {"get_desktop_notification_packaging_preflight",
     k_app,
     RunsOn::Loop,
     get_desktop_notification_packaging_preflight},
    {"get_desktop_notification_status", k_app_input, RunsOn::Loop, get_desktop_notification_status},
    {"update_desktop_tray_status", k_tray_args, RunsOn::Loop, update_desktop_tray_status},
    {"stop_daemon_event_subscription", k_stop_args, k_worker, stop_daemon_event_subscription},
    {"start_daemon_event_subscription", k_start_args, k_worker, start_daemon_event_subscription},
    {"poll_daemon_events", k_root_input, k_worker, poll_daemon_events},
    {"get_desktop_overview", k_root, k_worker, get_desktop_overview},
};

} // namespace
} // namespace bridge_rows

// The span points at a constant array with static storage, so callers may keep it for the life of
// the program.
std::span<const CommandSpec> own_command_rows() {
    return bridge_rows::k_rows;
}

} // namespace larkspan::desktop
