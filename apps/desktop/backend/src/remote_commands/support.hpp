// What the remote-command operations share: refusals, the secret screen with its label, the
// command id as one path segment and the query texts.
#pragma once

#include "../support/text_format.hpp"

#include <zorvel/error.hpp>
#include <zorvel/support/text.hpp>

#include <optional>
#include <string>
#include <string_view>

#include <larkspan/desktop/cloud_access/guards.hpp>
#include <larkspan/desktop/daemon/daemon_api.hpp>
#include <larkspan/desktop/daemon_jobs/hosted_endpoint.hpp>
#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop::remote_commands::detail {

inline std::unexpected<zorvel::ZorvelError> refuse(std::string text) {
    return zorvel::fail(zorvel::ZorvelError::invalid_command(std::move(text)));
}

// "{label} appears to contain a secret value" when the text looks secret.
inline zorvel::Result<void> screen_text(std::string_view text, std::string_view label) {
    return cloud::desktop_validate_public_metadata(text, label);
}

inline zorvel::Result<void> screen(const std::optional<std::string>& text, std::string_view label) {
    return text ? screen_text(*text, label) : zorvel::Result<void>{};
}

// The trimmed text, or none when absent or blank.
inline std::optional<std::string> present(const std::optional<std::string>& text) {
    return text ? cloud::non_empty_str(*text) : std::nullopt;
}

// Appends `key` when the text is present after trimming, screened under `label` first.
inline zorvel::Result<void> screened_pair(daemon_api::Query& query,
                                          std::string key,
                                          const std::optional<std::string>& text,
                                          std::string_view label) {
    if (auto value = present(text)) {
        ZORVEL_TRY(screen_text(*value, label));
        query.always(std::move(key), std::move(*value));
    }
    return {};
}

// Appends `key` when a variable name is given, held to the one env-name check first.
inline zorvel::Result<void> env_name_pair(daemon_api::Query& query,
                                          std::string key,
                                          const std::optional<std::string>& text,
                                          std::string_view label) {
    ZORVEL_TRY_ASSIGN(auto name, cloud::desktop_optional_env_name(text, label));
    if (name)
        query.always(std::move(key), std::move(*name));
    return {};
}

// The daemon path for a command: the id as exactly one segment; "." and ".." are refused
// since a client could fold them into another route.
inline zorvel::Result<std::string>
command_path(std::string_view route, std::string_view command_id, std::string_view decision = {}) {
    const std::string_view id = zorvel::text::trim(command_id);
    if (id == "." || id == "..")
        return refuse("remote command id must not be a dot segment");
    return daemon_api::path_with_text_id(route, id, decision);
}

// True when one of the defaulted flags is true (absent counts as false).
template <class Keys>
zorvel::Result<bool> any_true(const daemon_jobs::ReplyObject& object, const Keys& keys) {
    for (const std::string_view key : keys) {
        ZORVEL_TRY_ASSIGN(const bool flag, object.bool_or(key, false));
        if (flag)
            return true;
    }
    return false;
}

inline zorvel::Result<bool> any_true(const daemon_jobs::ReplyObject& object,
                                     std::initializer_list<std::string_view> keys) {
    return any_true<std::initializer_list<std::string_view>>(object, keys);
}

inline bool blank(std::string_view text) {
    return zorvel::text::trim(text).empty();
}

} // namespace larkspan::desktop::remote_commands::detail
