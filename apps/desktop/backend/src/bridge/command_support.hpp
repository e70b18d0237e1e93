// What every command handler shares: the decoded `input`, argument errors, and answering a
// result redacted.
#pragma once

#include "../support/text_format.hpp"

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include <larkspan/desktop/bridge/bridge.hpp>
#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/root.hpp>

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
auto decode_input(std::string_view name,
                  const DecodedArgs& args,
                  Responder& responder,
                  Decode decode)
    -> std::optional<typename decltype(decode(input_arg(args)))::value_type> {
    auto decoded = decode(input_arg(args));
    if (!decoded) {
        responder.reject(detail::format_text(
            "invalid args `input` for command `{}`: {}", name, decoded.error()));
        return std::nullopt;
    }
    return std::move(*decoded);
}

template <class T, class ToJson>
void answer(Responder& responder, const zorvel::Result<T>& result, ToJson to_json_text) {
    if (result)
        responder.resolve(to_json_text(*result));
    else
        responder.reject(redacted_error(result.error()));
}

inline std::string compact(const zorvel::json::OrderedJson& value) {
    return zorvel::json::dump_compact(value);
}

// The command's workspace root, or the redacted refusal already answered.
inline std::optional<std::filesystem::path> command_root(const DecodedArgs& args,
                                                         Responder& responder) {
    auto root = resolve_command_root(args.text("root"));
    if (!root) {
        responder.reject(redacted_error(root.error()));
        return std::nullopt;
    }
    return std::move(*root);
}

} // namespace larkspan::desktop
