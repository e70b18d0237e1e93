#include <zorvel/support/sandbox.hpp>

#include <limits>

#include <larkspan/desktop/bridge/bridge.hpp>
#include <larkspan/desktop/bridge/command_guard.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/root.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop {

using zorvel::json::Json;

Responder::Responder(Sink sink)
    : sink_(std::move(sink)) {}

Responder::Responder(TextSink sink)
    : sink_([sink = std::move(sink)](bool ok, std::string text, FailureReason) {
        sink(ok, std::move(text));
    }) {}

Responder::Responder(Responder&& other) noexcept
    : sink_(std::move(other.sink_)) {
    other.sink_ = nullptr;
}

Responder::~Responder() {
    if (sink_)
        reject("command was dropped without an answer");
}

void Responder::resolve(std::string json_text) {
    if (!sink_)
        return;
    auto sink = std::move(sink_);
    sink_ = nullptr;
    sink(true, std::move(json_text), FailureReason::none);
}

void Responder::reject(std::string error_text) {
    reject(std::move(error_text), FailureReason::none);
}

void Responder::reject(const zorvel::ZorvelError& error) {
    reject(redacted_error(error), error.reason());
}

void Responder::reject(std::string error_text, FailureReason reason) {
    if (!sink_)
        return;
    auto sink = std::move(sink_);
    sink_ = nullptr;
    sink(false, std::move(error_text), reason);
}

const ArgValue* DecodedArgs::find(std::string_view key) const {
    for (const auto& [name, value] : values) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

std::optional<std::string> DecodedArgs::text(std::string_view key) const {
    const ArgValue* value = find(key);
    if (value == nullptr)
        return std::nullopt;
    if (const auto* s = std::get_if<std::string>(value))
        return *s;
    return std::nullopt;
}

std::optional<bool> DecodedArgs::flag(std::string_view key) const {
    const ArgValue* value = find(key);
    if (value == nullptr)
        return std::nullopt;
    if (const auto* b = std::get_if<bool>(value))
        return *b;
    return std::nullopt;
}

namespace {

std::expected<ArgValue, std::string> convert(const Json& value, ArgType type) {
    switch (type) {
    case ArgType::Text:
        if (!value.is_string())
            return std::unexpected(invalid_type_text(value, "a string"));
        return value.get<std::string>();
    case ArgType::Bool:
        if (!value.is_boolean())
            return std::unexpected(invalid_type_text(value, "a boolean"));
        return value.get<bool>();
    case ArgType::U64:
    case ArgType::Usize: {
        const std::string_view expected = type == ArgType::U64 ? "u64" : "usize";
        if (value.is_number_unsigned())
            return value.get<std::uint64_t>();
        if (value.is_number_integer())
            return std::unexpected(invalid_value_text(value, expected));
        return std::unexpected(invalid_type_text(value, expected));
    }
    case ArgType::I64:
        if (value.is_number_unsigned()) {
            if (value.get<std::uint64_t>()
                > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::unexpected(invalid_value_text(value, "i64"));
            return static_cast<std::int64_t>(value.get<std::uint64_t>());
        }
        if (value.is_number_integer())
            return value.get<std::int64_t>();
        return std::unexpected(invalid_type_text(value, "i64"));
    case ArgType::Input:
        // Input records come as an object or as the array of their field values.
        if (!value.is_object() && !value.is_array())
            return std::unexpected(invalid_type_text(value, "a map"));
        return value;
    default:
        return std::unexpected(std::string("argument is supplied by the framework"));
    }
}

} // namespace

std::expected<DecodedArgs, std::string>
decode_args(const CommandSpec& command, const Payload& payload, DesktopHost& host) {
    DecodedArgs decoded;
    const auto fail_key = [&](std::string_view key, const std::string& reason) {
        return std::unexpected(detail::format_text(
            "invalid args `{}` for command `{}`: {}", key, command.name, reason));
    };
    for (const ArgSpec& arg : command.args) {
        if (arg.type == ArgType::App) {
            decoded.values.emplace_back(arg.key, std::monostate{});
            continue;
        }
        if (arg.type == ArgType::Managed) {
            const bool managed = arg.key == "subscriptions" ? host.subscriptions() != nullptr
                                                            : host.tray_state() != nullptr;
            if (!managed)
                return std::unexpected(detail::format_text(
                    "state not managed for field `{}` on command `{}`. You must call "
                    "`.manage()` before using this command",
                    arg.key,
                    command.name));
            decoded.values.emplace_back(arg.key, std::monostate{});
            continue;
        }
        if (std::holds_alternative<RawBytes>(payload))
            return fail_key(
                arg.key,
                detail::format_text("command {} expected a value for key {} but the IPC "
                                    "call used a bytes payload",
                                    command.name,
                                    arg.key));
        const Json& object = std::get<Json>(payload);
        const Json* value = nullptr;
        if (object.is_object()) {
            const auto it = object.find(std::string(arg.key));
            if (it != object.end())
                value = &*it;
        }
        if (arg.presence == Presence::Optional && (value == nullptr || value->is_null())) {
            decoded.values.emplace_back(arg.key, std::monostate{});
            continue;
        }
        if (value == nullptr)
            return fail_key(
                arg.key,
                detail::format_text("command {} missing required key {}", command.name, arg.key));
        auto converted = convert(*value, arg.type);
        if (!converted)
            return fail_key(arg.key, converted.error());
        decoded.values.emplace_back(arg.key, std::move(*converted));
    }
    return decoded;
}

std::string not_available_text(std::string_view command) {
    return detail::format_text("command {} is not available yet in this build", command);
}

namespace {

void run_handler(const CommandSpec& row,
                 const DecodedArgs& args,
                 DesktopHost& host,
                 Responder responder,
                 CommandContext& context) {
    if (row.handler == nullptr) {
        responder.reject(not_available_text(row.name));
        return;
    }
    row.handler(CommandCall{row.name, args, host, responder, context});
}

} // namespace

void run_command_row(const CommandSpec& row, Invocation& invocation, DesktopHost& host) {
    auto args = decode_args(row, invocation.payload, host);
    if (!args) {
        invocation.responder.reject(std::move(args).error());
        return;
    }
    auto context = invocation.context;
    if (context == nullptr) {
        auto root = resolve_root(args->text("root"));
        context = std::make_shared<CommandContext>(command_context(
            std::string(row.name), root ? std::move(*root) : std::filesystem::path()));
    }
    if (row.runs_on == RunsOn::Loop) {
        run_handler(row, *args, host, std::move(invocation.responder), *context);
        return;
    }
    answer_off_loop(std::string(row.name),
                    host,
                    std::move(invocation.responder),
                    [&row, args = std::move(*args), &host, context](Responder responder) mutable {
                        run_handler(row, args, host, std::move(responder), *context);
                        // Answered: the command's handles go with its context.
                        context.reset();
                    });
}

void DesktopHost::run_async(std::function<std::string()> work,
                            std::function<void(std::string)> done) {
    std::string result;
    (void)guard_callback("async work", [&] { result = work(); });
    done(std::move(result));
}

void answer_off_loop(std::string name,
                     DesktopHost& host,
                     Responder responder,
                     std::function<void(Responder)> body) {
    // What the worker's body answered; the guard's text stands until it answers.
    struct Outcome {
        bool ok = false;
        std::string text;
        FailureReason reason = FailureReason::none;
    };

    auto outcome = std::make_shared<Outcome>(Outcome{false, guarded_failure_text(name)});
    auto page = std::make_shared<Responder>(std::move(responder));
    host.run_async(
        [name = std::move(name), body = std::move(body), outcome] {
            // The body answers into the outcome on the worker; only the loop answers the page.
            guard_command(name,
                          Responder([outcome](bool ok, std::string text, FailureReason reason) {
                              outcome->ok = ok;
                              outcome->text = std::move(text);
                              outcome->reason = reason;
                          }),
                          body);
            return std::string();
        },
        [outcome, page](std::string) {
            if (outcome->ok)
                page->resolve(std::move(outcome->text));
            else
                page->reject(std::move(outcome->text), outcome->reason);
        });
}

} // namespace larkspan::desktop
