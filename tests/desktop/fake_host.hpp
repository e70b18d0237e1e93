// A desktop host without a window, for the bridge and command tests.
#pragma once

#include <zorvel/test/temp_dir.hpp>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <larkspan/desktop/bridge/bridge.hpp>
#include <larkspan/desktop/bridge/command_guard.hpp>
#include <larkspan/desktop/shell/crash_hook.hpp>

namespace larkspan::desktop::test {

// The workspace that got this test process's launch, where guarded failures count their
// crashes; the crash hook takes one workspace per process, so every test that counts shares it.
inline const std::filesystem::path& startup_telemetry_root() {
    static const zorvel::test::TempDir dir;
    static const bool started = [] {
        std::filesystem::create_directory(dir.path() / ".zorvel");
        start_desktop_telemetry();
        count_launch_in_workspace(dir.path());
        return true;
    }();
    (void)started;
    return dir.path();
}

// A command's context on `root`, for calling an area's operation as its row would; it lives
// to the end of the full expression it is made in.
inline std::unique_ptr<CommandContext> context_for(const std::filesystem::path& root) {
    return std::make_unique<CommandContext>(command_context("test", root));
}

class FakeHost final : public DesktopHost {
public:
    // The process's launch goes to its own workspace before any command could load another.
    FakeHost() { (void)startup_telemetry_root(); }

    void pick_folder(std::string title,
                     std::optional<std::string> start_dir,
                     std::function<void(std::optional<std::string>)> done) override {
        picker_title = std::move(title);
        picker_start = std::move(start_dir);
        pending_pick = std::move(done);
    }

    std::optional<std::vector<std::string>> current_deep_links() override { return links; }

    zorvel::Result<void> open_url(const std::string& url) override {
        opened.push_back(url);
        return {};
    }

    void emit_event(std::string event, std::string payload_json) override {
        events.emplace_back(std::move(event), std::move(payload_json));
    }

    zorvel::Result<void> show_notification(const std::string& title,
                                           const std::string& body) override {
        if (notification_failure)
            return zorvel::fail(zorvel::ZorvelError::invalid_command(*notification_failure));
        notifications.push_back(title);
        notification_bodies.push_back(body);
        return {};
    }

    std::optional<std::filesystem::path> resource_dir() override { return resources; }

    DesktopDaemonEventSubscriptions* subscriptions() override { return &subscription_state; }

    DesktopTrayStatusState* tray_state() override { return &tray; }

    // With `defer_async` set, work handed to `run_async` waits in `pending_async` until
    // `run_pending_async`, as it would wait for a worker thread and the event loop.
    void run_async(std::function<std::string()> work,
                   std::function<void(std::string)> done) override {
        if (!defer_async) {
            DesktopHost::run_async(std::move(work), std::move(done));
            return;
        }
        pending_async.emplace_back(std::move(work), std::move(done));
    }

    // Runs each waiting work on a thread of its own, guarded as the platform's worker is,
    // then its `done` on this thread.
    void run_pending_async() {
        auto pending = std::move(pending_async);
        pending_async.clear();
        for (auto& [work, done] : pending) {
            std::string result;
            std::thread([&] { (void)guard_callback("async work", [&] { result = work(); }); })
                .join();
            done(std::move(result));
        }
    }

    std::string picker_title;
    std::optional<std::string> picker_start;
    std::function<void(std::optional<std::string>)> pending_pick;
    std::optional<std::vector<std::string>> links;
    std::vector<std::string> opened;
    std::optional<std::filesystem::path> resources;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::string> notifications;
    std::vector<std::string> notification_bodies;
    std::optional<std::string> notification_failure;
    DesktopDaemonEventSubscriptions subscription_state;
    DesktopTrayStatusState tray;
    bool defer_async = false;
    std::vector<std::pair<std::function<std::string()>, std::function<void(std::string)>>>
        pending_async;
};

// Every answer a responder gave, in order.
struct Answers {
    struct Answer {
        bool ok = false;
        std::string text;
        FailureReason reason = FailureReason::none;
    };

    std::vector<Answer> all;

    Responder responder() {
        return Responder([this](bool ok, std::string text, FailureReason reason) {
            all.push_back({ok, std::move(text), reason});
        });
    }
};

} // namespace larkspan::desktop::test
