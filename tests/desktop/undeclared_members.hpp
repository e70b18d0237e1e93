// A peer that adds members no record declares, at every depth and under any name: the
// desktop's tests check that none reaches a page.
#pragma once

#include <zorvel/support/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace larkspan::desktop::test {

// Names a key-name list would miss, and plain ones no record declares.
inline const std::vector<std::string> k_undeclared_names{
    "pass", "pwd", "app_key", "master_key", "deploy_key", "mnemonic", "client_key", "note", "raw"};

// Adds every name, and an object of more, to each object of `value` (skipping members named
// in `keep_out`); the count of members added.
inline std::uint64_t add_undeclared(zorvel::json::Json& value,
                                    const std::vector<std::string>& keep_out = {}) {
    std::uint64_t added = 0;
    if (value.is_array()) {
        for (auto& item : value)
            added += add_undeclared(item, keep_out);
        return added;
    }
    if (!value.is_object())
        return 0;
    for (auto& item : value.items())
        if (std::find(keep_out.begin(), keep_out.end(), item.key()) == keep_out.end())
            added += add_undeclared(item.value(), keep_out);
    for (const auto& name : k_undeclared_names)
        value[name] = "hunter2-" + name;
    value["extra"] = {{"pwd", "hunter2-deep"},
                      {"rows", zorvel::json::Json::array({{{"pass", "hunter2"}}})}};
    return added + k_undeclared_names.size() + 1;
}

// True when a member of that name is anywhere in the value.
inline bool names_any(const zorvel::json::Json& value, const std::string& name) {
    if (value.is_object())
        for (const auto& item : value.items())
            if (item.key() == name || names_any(item.value(), name))
                return true;
    if (value.is_array())
        for (const auto& item : value)
            if (names_any(item, name))
                return true;
    return false;
}

// None of the added members, nor their values, is in the page.
inline bool holds_none_added(const zorvel::json::Json& page) {
    if (zorvel::json::dump_compact(page).find("hunter2") != std::string::npos
        || names_any(page, "extra"))
        return false;
    for (const auto& name : k_undeclared_names)
        if (names_any(page, name))
            return false;
    return true;
}

} // namespace larkspan::desktop::test
