#include "command_areas.hpp"
#include "command_support.hpp"
#include "../support/text_format.hpp"

#include <zorvel/support/text.hpp>

#include <cstdlib>
#include <memory>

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

std::string not_available_text(std::string_view command) {
    return detail::format_text("command {} is not available yet in this build", command);
}

namespace commands {

std::optional<std::string> suggest_desktop_workspace_root() {
    const char* home = std::getenv("HOME");
    if (home == nullptr)
        return std::nullopt;
    return zorvel::text::lossy_utf8(home);
}

} // namespace commands

namespace {

// Answers the folder picker once: the folder, null on cancel, or the fixed error when the
// dialog went away without calling back.
class PickerAnswer {
public:
    explicit PickerAnswer(Responder responder)
        : responder_(std::move(responder)) {}

    PickerAnswer(const PickerAnswer&) = delete;
    PickerAnswer& operator=(const PickerAnswer&) = delete;

    ~PickerAnswer() {
        if (!responder_.answered())
            responder_.reject("folder picker was dismissed unexpectedly");
    }

    void answer(const std::optional<std::string>& folder) {
        responder_.resolve(folder ? zorvel::json::dump_compact(
                               zorvel::json::Json(zorvel::text::lossy_utf8(*folder)))
                                  : "null");
    }

private:
    Responder responder_;
};

void pick_desktop_workspace_root(DesktopHost& host, Responder responder) {
    std::optional<std::string> start;
    if (const char* home = std::getenv("HOME"))
        start = home;
    auto answer = std::make_shared<PickerAnswer>(std::move(responder));
    host.pick_folder("Choose your code folder",
                     std::move(start),
                     [answer](std::optional<std::string> folder) { answer->answer(folder); });
}

// The telemetry commands: the settings input is decoded first (an argument error), then
// the root is resolved; every failure reaches the page redacted.
void run_telemetry_command(std::string_view name, const DecodedArgs& args, Responder responder) {
    std::optional<DesktopTelemetrySettingsInput> input;
    if (name == "set_desktop_telemetry_settings") {
        input = decode_input(name, args, responder, decode_desktop_telemetry_settings_input);
        if (!input)
            return;
    }
    auto root = resolve_command_root(args.text("root"));
    if (!root) {
        responder.reject(root.error());
        return;
    }
    if (name == "record_desktop_crash") {
        answer(responder,
               record_desktop_crash_for_root(*root, args.text("component").value_or("")),
               [](std::uint64_t count) { return std::to_string(count); });
        return;
    }
    if (name == "export_desktop_telemetry") {
        answer(responder,
               export_desktop_telemetry_for_root(*root),
               [](const DesktopTelemetryExportResult& r) { return compact(to_json(r)); });
        return;
    }
    auto status = input ? set_desktop_telemetry_settings_for_root(*root, *input)
                        : get_desktop_telemetry_for_root(*root);
    answer(responder, status, [](const DesktopTelemetryStatusResult& r) {
        return compact(to_json(r));
    });
}

void run_notification_command(std::string_view name,
                              const DecodedArgs& args,
                              DesktopHost& host,
                              Responder responder) {
    if (name == "send_desktop_notification") {
        const auto input = decode_input(name, args, responder, decode_desktop_notification_input);
        if (input)
            answer(responder,
                   send_desktop_notification_for_app(host, *input),
                   [](const DesktopNotificationSendResult& r) { return compact(to_json(r)); });
    } else if (name == "get_desktop_notification_status") {
        const auto input =
            decode_input(name, args, responder, decode_desktop_notification_permission_input);
        if (input)
            answer(responder, desktop_notification_status_for_app(*input), compact);
    } else {
        answer(responder,
               desktop_notification_packaging_preflight(embedded_app_config_text(),
                                                        embedded_capability_text()),
               [](const DesktopNotificationPackagingPreflightResult& r) {
                   return compact(to_json(r));
               });
    }
}

void update_desktop_tray_status(const DecodedArgs& args, DesktopHost& host, Responder responder) {
    const auto input = decode_input(
        "update_desktop_tray_status", args, responder, decode_desktop_tray_status_input);
    if (!input)
        return;
    answer(responder,
           update_desktop_tray_status_for_state(*host.tray_state(), *input),
           [](const DesktopTrayStatusResult& r) { return compact(to_json(r)); });
}

void run_daemon_event_command(std::string_view name,
                              const DecodedArgs& args,
                              DesktopHost& host,
                              Responder responder) {
    namespace ev = daemon_events;
    if (name == "stop_daemon_event_subscription") {
        answer(responder,
               ev::stop_daemon_event_subscription_for_state(*host.subscriptions(),
                                                            args.text("subscriptionId")),
               [](const ev::DesktopDaemonEventSubscriptionStopResult& r) {
                   return compact(ev::to_json(r));
               });
        return;
    }
    const auto input = decode_input(name, args, responder, [](const zorvel::json::Json& value) {
        auto decoded = ev::decode_desktop_daemon_event_input(value);
        return decoded ? std::expected<ev::DesktopDaemonEventInput, std::string>(*decoded)
                       : std::unexpected(decoded.error().text());
    });
    if (!input)
        return;
    auto root = resolve_command_root(args.text("root"));
    if (!root) {
        responder.reject(root.error());
        return;
    }
    if (name == "poll_daemon_events") {
        answer(responder,
               ev::poll_daemon_events_for_root(*root, *input),
               [](const ev::DesktopDaemonEventPollResult& r) { return compact(ev::to_json(r)); });
        return;
    }
    answer(responder,
           ev::start_daemon_event_subscription_for_root(
               // Events leave through the same last screen as the replies.
               [&host, paths = page_reply_paths(args.text("root"))](std::string event,
                                                                    std::string payload) {
                   host.emit_event(std::move(event),
                                   screened_page_reply(std::move(payload), &paths));
               },
               *host.subscriptions(),
               *root,
               *input),
           [](const ev::DesktopDaemonEventSubscriptionStartResult& r) {
               return compact(ev::to_json(r));
           });
}

void get_desktop_overview(const DecodedArgs& args, Responder responder) {
    auto root = resolve_command_root(args.text("root"));
    if (!root) {
        responder.reject(root.error());
        return;
    }
    count_launch_in_workspace(*root);
    answer(responder, desktop_overview_for_root(*root), [](const DesktopOverview& r) {
        return compact(to_json(r));
    });
}

} // namespace

void run_command(std::size_t index,
                 const DecodedArgs& args,
                 DesktopHost& host,
                 Responder responder) {
    const std::string_view name = command_table()[index].name;
    if (name == "suggest_desktop_workspace_root") {
        const auto home = commands::suggest_desktop_workspace_root();
        responder.resolve(home ? zorvel::json::dump_compact(zorvel::json::Json(*home)) : "null");
    } else if (name == "install_cli_tool") {
        // The installer's own texts go to the page unredacted: they name paths, not secrets.
        auto report =
            cli_tool::install_cli_tool(cli_tool::current_environment(host.resource_dir()));
        if (report)
            responder.resolve(zorvel::json::dump_compact(cli_tool::to_json(*report)));
        else
            responder.reject(std::move(report).error());
    } else if (name == "get_desktop_telemetry" || name == "set_desktop_telemetry_settings"
               || name == "record_desktop_crash" || name == "export_desktop_telemetry") {
        run_telemetry_command(name, args, std::move(responder));
    } else if (name == "send_desktop_notification" || name == "get_desktop_notification_status"
               || name == "get_desktop_notification_packaging_preflight") {
        run_notification_command(name, args, host, std::move(responder));
    } else if (name == "update_desktop_tray_status") {
        update_desktop_tray_status(args, host, std::move(responder));
    } else if (name == "start_daemon_event_subscription" || name == "stop_daemon_event_subscription"
               || name == "poll_daemon_events") {
        run_daemon_event_command(name, args, host, std::move(responder));
    } else if (name == "get_desktop_overview") {
        get_desktop_overview(args, std::move(responder));
    } else if (name == "pick_desktop_workspace_root") {
        pick_desktop_workspace_root(host, std::move(responder));
    } else if (!run_area_command(name, args, host, responder)) {
        responder.reject(not_available_text(name));
    }
}

} // namespace larkspan::desktop
