#include "../support/text_format.hpp"

#include <limits>
#include <stdexcept>

#include <larkspan/desktop/bridge/bridge.hpp>
#include <larkspan/desktop/bridge/command_guard.hpp>
#include <larkspan/desktop/bridge/commands.hpp>
#include <larkspan/desktop/embedded/plugins.hpp>
#include <larkspan/desktop/support/redaction.hpp>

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
    const FailureReason reason = noted_failure_reason(error_text);
    reject(std::move(error_text), reason);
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

std::string describe(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return detail::format_text("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::string:
        return detail::format_text("string {}", zorvel::json::dump_compact(value));
    case Json::value_t::number_integer:
        return detail::format_text("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return detail::format_text("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return detail::format_text("floating point `{}`", value.get<double>());
    case Json::value_t::array:
        return "sequence";
    default:
        return "map";
    }
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return detail::format_text("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
    return detail::format_text("invalid value: {}, expected {}", describe(value), expected);
}

std::expected<ArgValue, std::string> convert(const Json& value, ArgType type) {
    switch (type) {
    case ArgType::Text:
        if (!value.is_string())
            return std::unexpected(invalid_type(value, "a string"));
        return value.get<std::string>();
    case ArgType::Bool:
        if (!value.is_boolean())
            return std::unexpected(invalid_type(value, "a boolean"));
        return value.get<bool>();
    case ArgType::U64:
    case ArgType::Usize: {
        const std::string_view expected = type == ArgType::U64 ? "u64" : "usize";
        if (value.is_number_unsigned())
            return value.get<std::uint64_t>();
        if (value.is_number_integer())
            return std::unexpected(invalid_value(value, expected));
        return std::unexpected(invalid_type(value, expected));
    }
    case ArgType::I64:
        if (value.is_number_unsigned()) {
            if (value.get<std::uint64_t>()
                > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::unexpected(invalid_value(value, "i64"));
            return static_cast<std::int64_t>(value.get<std::uint64_t>());
        }
        if (value.is_number_integer())
            return value.get<std::int64_t>();
        return std::unexpected(invalid_type(value, "i64"));
    case ArgType::Input:
        // Input records come as an object or as the array of their field values.
        if (!value.is_object() && !value.is_array())
            return std::unexpected(invalid_type(value, "a map"));
        return value;
    default:
        return std::unexpected(std::string("argument is supplied by the framework"));
    }
}

} // namespace

std::string invalid_type_text(const Json& value, std::string_view expected) {
    return invalid_type(value, expected);
}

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

bool dispatch_desktop_command(Invocation& invocation, DesktopHost& host) {
    const auto index = find_command(invocation.name);
    if (!index)
        return false;
    const CommandSpec& command = command_table()[*index];
    auto args = decode_args(command, invocation.payload, host);
    if (!args) {
        invocation.responder.reject(std::move(args).error());
        return true;
    }
    if (command.runs_on == RunsOn::Loop) {
        run_command(*index, *args, host, std::move(invocation.responder));
        return true;
    }
    answer_off_loop(std::string(command.name),
                    host,
                    std::move(invocation.responder),
                    [at = *index, args = std::move(*args), &host](Responder responder) {
                        run_command(at, args, host, std::move(responder));
                    });
    return true;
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
    if (!dispatch_desktop_command(invocation, host))
        invocation.responder.reject("Command " + invocation.name + " not found");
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

// Every answer to the page, the guard's included, leaves through the last screen.
Responder screened(Responder responder, std::optional<zorvel::text::PathScreen> paths) {
    auto page = std::make_shared<Responder>(std::move(responder));
    return Responder(
        [page, paths = std::move(paths)](bool ok, std::string text, FailureReason reason) {
            const auto* screen = paths ? &*paths : nullptr;
            if (ok)
                page->resolve(screened_page_reply(std::move(text), screen));
            else
                page->reject(screened_page_error(std::move(text), screen), reason);
        });
}

} // namespace

void handle_invocation(Invocation invocation, DesktopHost& host) {
    const std::string name = invocation.name;
    Responder answer = screened(std::move(invocation.responder),
                                page_reply_paths(name, payload_root(invocation.payload)));
    guard_command(name, std::move(answer), [&](Responder responder) {
        Invocation guarded{
            std::move(invocation.name), std::move(invocation.payload), std::move(responder)};
        handle_unguarded(guarded, host);
    });
}

} // namespace larkspan::desktop
