// The command bridge: one invocation from the page, decoded by key, answered exactly once.
#pragma once

#include <zorvel/support/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <larkspan/desktop/bridge/command_row.hpp>
#include <larkspan/desktop/daemon/event_subscriptions.hpp>
#include <larkspan/desktop/shell/notifications.hpp>
#include <larkspan/desktop/shell/tray_state.hpp>
#include <larkspan/desktop/support/command_context.hpp>
#include <larkspan/desktop/support/failure_reason.hpp>

namespace larkspan::desktop {

// What the page sent: a parsed JSON value, or raw bytes.
struct RawBytes {
    std::string bytes;
};

using Payload = std::variant<zorvel::json::Json, RawBytes>;

// Settles the page's pending call once. A responder dropped without an answer rejects the
// call, so no invocation is ever left pending.
class Responder {
public:
    // `ok` true: `text` is the result's JSON text; false: `text` is the error string and
    // `reason` what kind of failure it is (`none` for most).
    using Sink = std::function<void(bool ok, std::string text, FailureReason reason)>;
    using TextSink = std::function<void(bool ok, std::string text)>;

    explicit Responder(Sink sink);
    explicit Responder(TextSink sink);
    Responder(Responder&& other) noexcept;
    Responder& operator=(Responder&&) = delete;
    Responder(const Responder&) = delete;
    ~Responder();

    void resolve(std::string json_text);
    // Rejects with a text of no particular kind.
    void reject(std::string error_text);
    void reject(std::string error_text, FailureReason reason);
    // Rejects with the error's redacted text and the reason it carries.
    void reject(const zorvel::ZorvelError& error);

    [[nodiscard]] bool answered() const { return !sink_; }

private:
    Sink sink_;
};

struct Invocation {
    std::string name;
    Payload payload;
    Responder responder;
    // The command's context, made at its row; the row makes one when none was handed in.
    std::shared_ptr<CommandContext> context{};
};

// What the platform layer gives the commands and the plugin operations; it shows the
// notifications too.
class DesktopHost : public NotificationSink {
public:
    virtual ~DesktopHost() = default;

    // Shows the folder dialog; `done` is called at most once, with the folder or nothing
    // when the user cancels. Dropping `done` uncalled means the dialog could not be shown.
    virtual void pick_folder(std::string title,
                             std::optional<std::string> start_dir,
                             std::function<void(std::optional<std::string>)> done) = 0;
    // The links the application was started with, or the latest handed over since.
    [[nodiscard]] virtual std::optional<std::vector<std::string>> current_deep_links() = 0;
    // Opens an already allowed URL with the system's default handler.
    [[nodiscard]] virtual zorvel::Result<void> open_url(const std::string& url) = 0;

    // Sends an event to the page; callable from any thread (delivered on the event loop).
    virtual void emit_event(std::string event, std::string payload_json) = 0;

    // Where the bundled command-line tools lie; absent when it cannot be told.
    [[nodiscard]] virtual std::optional<std::filesystem::path> resource_dir() = 0;

    // Runs `work` off the event loop, then `done` with its result on the event loop, for
    // commands that wait on the network. `done` is called once even when `work` throws (with
    // an empty text; the throw is counted as one crash). Hosts without a loop run both at once.
    virtual void run_async(std::function<std::string()> work,
                           std::function<void(std::string)> done);

    [[nodiscard]] virtual DesktopDaemonEventSubscriptions* subscriptions() = 0;
    [[nodiscard]] virtual DesktopTrayStatusState* tray_state() = 0;
};

// One decoded argument: absent, or a value of the key's type.
using ArgValue = std::
    variant<std::monostate, std::string, bool, std::uint64_t, std::int64_t, zorvel::json::Json>;

struct DecodedArgs {
    std::vector<std::pair<std::string_view, ArgValue>> values;

    [[nodiscard]] const ArgValue* find(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> text(std::string_view key) const;
    [[nodiscard]] std::optional<bool> flag(std::string_view key) const;
};

// Decodes the command's arguments in order; the first failure is the bridge's
// "invalid args `{key}` for command `{command}`: {reason}" text.
[[nodiscard]] std::expected<DecodedArgs, std::string>
decode_args(const CommandSpec& command, const Payload& payload, DesktopHost& host);

// Decodes the row's arguments and runs its handler, which answers through the invocation's
// responder (a bridge argument error answers without running it). A `RunsOn::Worker` row's
// body runs through `host.run_async` and is answered when it comes back on the loop; it
// carries the invocation's context there.
void run_command_row(const CommandSpec& row, Invocation& invocation, DesktopHost& host);

// The answer of a row that has no handler in this build.
[[nodiscard]] std::string not_available_text(std::string_view command);

// Runs `body` off the loop through `host.run_async`, guarded as a command: the answer it gives
// (before it returns) reaches `responder` on the loop; a throw answers
// `guarded_failure_text(name)` and counts one crash.
void answer_off_loop(std::string name,
                     DesktopHost& host,
                     Responder responder,
                     std::function<void(Responder)> body);

} // namespace larkspan::desktop
