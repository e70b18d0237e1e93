// What every command handler shares: the decoded `input` and number arguments, argument
// errors, the root, and answering a result redacted. Handlers use these, never copies.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <larkspan/desktop/bridge/bridge.hpp>
#include <larkspan/desktop/support/command_context.hpp>
#include <larkspan/desktop/support/false_flags.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/root.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop {

// The `input` argument as decoded by the bridge (an object or an array), or null.
inline const zorvel::json::Json& input_arg(const DecodedArgs& args) {
    static const zorvel::json::Json k_none;
    const auto* value = args.find("input");
    const auto* json = value != nullptr ? std::get_if<zorvel::json::Json>(value) : nullptr;
    return json != nullptr ? *json : k_none;
}

// Decodes the command's input record; a failure is answered as the bridge's argument error.
template <class Decode>
auto decode_input(const CommandCall& call, Decode decode)
    -> std::optional<typename decltype(decode(input_arg(call.args)))::value_type> {
    auto decoded = decode(input_arg(call.args));
    if (!decoded) {
        call.responder.reject(detail::format_text(
            "invalid args `input` for command `{}`: {}", call.name, decoded.error()));
        return std::nullopt;
    }
    return std::move(*decoded);
}

template <class T, class ToJson>
void answer(Responder& responder, const zorvel::Result<T>& result, ToJson to_json_text) {
    if (result)
        responder.resolve(to_json_text(*result));
    else
        responder.reject(result.error());
}

inline std::string compact(const zorvel::json::OrderedJson& value) {
    return zorvel::json::dump_compact(value);
}

// The command's workspace root, or the redacted refusal already answered.
inline std::optional<std::filesystem::path> command_root(const CommandCall& call) {
    auto root = resolve_command_root(call.args.text("root"));
    if (!root) {
        call.responder.reject(root.error());
        return std::nullopt;
    }
    return std::move(*root);
}

// The number argument `key` as the bridge decoded it, or none when absent or of another sign.
inline std::optional<std::uint64_t> unsigned_arg(const DecodedArgs& args, std::string_view key) {
    const ArgValue* value = args.find(key);
    const auto* number = value != nullptr ? std::get_if<std::uint64_t>(value) : nullptr;
    return number != nullptr ? std::optional<std::uint64_t>(*number) : std::nullopt;
}

inline std::optional<std::int64_t> signed_arg(const DecodedArgs& args, std::string_view key) {
    const ArgValue* value = args.find(key);
    const auto* number = value != nullptr ? std::get_if<std::int64_t>(value) : nullptr;
    return number != nullptr ? std::optional<std::int64_t>(*number) : std::nullopt;
}

// A record reader as `decode_input` wants it: the reader's error becomes its text, the
// bridge's argument error; a reader that already fails with text passes as it is.
template <class Read>
auto text_errors(Read read) {
    return [read](const zorvel::json::Json& value) {
        auto decoded = read(value);
        using Decoded = decltype(decoded);
        using T = typename Decoded::value_type;
        if constexpr (std::is_same_v<typename Decoded::error_type, std::string>)
            return decoded;
        else
            return decoded ? std::expected<T, std::string>(std::move(*decoded))
                           : std::expected<T, std::string>(std::unexpect, decoded.error().text());
    };
}

// The answer of a command whose operation builds its JSON record itself.
struct CompactJson {
    std::string operator()(const zorvel::json::OrderedJson& record) const {
        return compact(record);
    }
};

inline void answer_json(Responder& responder,
                        const zorvel::Result<zorvel::json::OrderedJson>& result) {
    answer(responder, result, CompactJson{});
}

// Decodes `input` with `read`, then resolves the root, then answers `run(root, input)`; the
// first failure is the one answered.
template <class Read, class Run, class ToText = CompactJson>
void with_input(const CommandCall& call, Read read, Run run, ToText to_text = {}) {
    auto input = decode_input(call, text_errors(read));
    if (!input)
        return;
    const auto root = command_root(call);
    if (!root)
        return;
    answer(call.responder, run(*root, std::move(*input)), to_text);
}

// `with_input` for an operation that works through the command's context:
// `run(context, input)`.
template <class Read, class Run, class ToText = CompactJson>
void with_input_context(const CommandCall& call, Read read, Run run, ToText to_text = {}) {
    auto input = decode_input(call, text_errors(read));
    if (!input)
        return;
    if (!command_root(call))
        return;
    answer(call.responder, run(call.context, std::move(*input)), to_text);
}

namespace detail {
template <class F>
struct first_parameter {};

template <class R, class A, class... Rest>
struct first_parameter<R (*)(A, Rest...)> {
    using type = A;
};
} // namespace detail

// Whether the operation `Run` (a function) works through the command's context rather than
// on a root.
template <auto Run>
inline constexpr bool k_takes_context =
    std::is_same_v<typename detail::first_parameter<decltype(Run)>::type, CommandContext&>;

// The row of an operation on a decoded `input`: `run(context, input)` or `run(root, input)`.
template <auto Decode, auto Run, class ToText>
void input_row(const CommandCall& call) {
    if constexpr (k_takes_context<Run>)
        with_input_context(call, Decode, Run, ToText{});
    else
        with_input(call, Decode, Run, ToText{});
}

// Resolves the root and answers `run(context)`.
template <class Run, class ToText = CompactJson>
void with_context(const CommandCall& call, Run run, ToText to_text = {}) {
    if (command_root(call))
        answer(call.responder, run(call.context), to_text);
}

// Resolves the root and answers `run(root)`.
template <class Run, class ToText = CompactJson>
void with_root(const CommandCall& call, Run run, ToText to_text = {}) {
    if (const auto root = command_root(call))
        answer(call.responder, run(*root), to_text);
}

} // namespace larkspan::desktop
