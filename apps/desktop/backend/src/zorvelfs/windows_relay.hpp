// What the Windows Cloud Files relays share: reading the screened reply fields, copying
// them into the result, and the HRESULT members every result carries.
#pragma once

#include "daemon_call.hpp"
#include "windows_records.hpp"

#include <zorvel/support/text.hpp>

#include <initializer_list>
#include <optional>
#include <string>

namespace larkspan::desktop::zorvelfs::detail {

inline bool truthy(const Json& reply, const char* key) {
    const auto it = reply.find(key);
    return it != reply.end() && it->is_boolean() && it->get<bool>();
}

inline bool discloses_json(const Json& record) {
    return truthy(record, "file_contents_returned") || truthy(record, "secret_values_returned");
}

inline std::optional<std::string> opt_text(const Json& reply, const char* key) {
    const Json& value = reply.at(key);
    return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

// nlohmann converts between its two flavours itself (an object's members in sorted order, as
// the screened reply holds them), so no value is written out and read back.
inline void copy(OrderedJson& out, const Json& reply, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        out[key] = OrderedJson(reply.at(key));
}

inline Result<std::string> sync_root_of(const std::string& text) {
    if (zorvel::text::is_blank(text))
        return zorvel::fail(refuse("Windows Cloud Files sync root path is required"));
    return std::string(zorvel::text::trim(text));
}

// The HRESULT members every relay result carries.
inline Result<void> put_hresult(OrderedJson& out, const Json& reply, bool with_error) {
    ZORVEL_TRY_ASSIGN(const auto hresult, sanitize_windows_hresult(opt_text(reply, "hresult")));
    out["hresult"] = zorvel::json::optional_json(hresult);
    out["hresult_returned"] = !reply.at("hresult").is_null();
    if (with_error)
        out["error_returned"] = !reply.at("error").is_null();
    return {};
}

inline bool confirm_of(const std::optional<bool>& apply, const std::optional<bool>& confirmed) {
    return apply.value_or(false) && confirmed.value_or(false);
}

} // namespace larkspan::desktop::zorvelfs::detail
