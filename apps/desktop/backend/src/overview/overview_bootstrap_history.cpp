#include <zorvel/state/local_state.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>

#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop {

using zorvel::json::Json;
using zorvel::json::OrderedJson;

bool setup_bootstrap_command_looks_sensitive(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    for (const char* marker : {"secret",
                               "token",
                               "password",
                               "credential",
                               "private key",
                               "api_key",
                               "apikey",
                               "access_key",
                               "key="})
        if (lower.find(marker) != std::string::npos)
            return true;
    return desktop_text_contains_secret_value(lower);
}

namespace {

const Json* member(const Json& detail, const char* key) {
    if (!detail.is_object())
        return nullptr;
    const auto it = detail.find(key);
    return it == detail.end() ? nullptr : &*it;
}

bool true_flag(const Json& detail, const char* key) {
    const Json* v = member(detail, key);
    return v != nullptr && v->is_boolean() && v->get<bool>();
}

OrderedJson trimmed_text(const Json& detail, const char* key) {
    const Json* v = member(detail, key);
    if (v == nullptr || !v->is_string())
        return nullptr;
    const std::string text(zorvel::text::trim(v->get_ref<const std::string&>()));
    return text.empty() ? OrderedJson(nullptr) : OrderedJson(text);
}

OrderedJson count_of(const Json& detail, const char* key) {
    const Json* v = member(detail, key);
    if (v == nullptr || !v->is_number_integer())
        return nullptr;
    if (v->is_number_unsigned())
        return v->get<std::uint64_t>();
    const auto n = v->get<std::int64_t>();
    return n >= 0 ? OrderedJson(static_cast<std::uint64_t>(n)) : OrderedJson(nullptr);
}

} // namespace

zorvel::Result<OrderedJson> setup_bootstrap_history_summary(const std::filesystem::path& root) {
    ZORVEL_TRY_ASSIGN(auto state, zorvel::state::LocalState::open_read_only(root));
    std::vector<zorvel::state::StateEvent> events;
    if (state) {
        ZORVEL_TRY_ASSIGN(events,
                          state->recent_events_matching({"setup_bootstrap_command_executed",
                                                         "setup_bootstrap_step_completed",
                                                         "setup_version_verified"},
                                                        20));
    }
    bool command_text = false, stdout_seen = false, stderr_seen = false, contents = false,
         secrets = false;
    std::uint64_t executed = 0, completed = 0, failed = 0, verified = 0;
    OrderedJson rows = OrderedJson::array();
    for (const auto& event : events) {
        if (event.subject && setup_bootstrap_command_looks_sensitive(*event.subject)) {
            secrets = true;
            continue;
        }
        auto parsed = zorvel::json::parse(event.detail_json);
        if (!parsed)
            continue;
        const Json& d = *parsed;
        bool sensitive_text = false;
        for (const char* key :
             {"surface", "step_key", "tool", "option_code", "platform", "project", "status"})
            if (const Json* v = member(d, key);
                v != nullptr && v->is_string()
                && setup_bootstrap_command_looks_sensitive(v->get_ref<const std::string&>()))
                sensitive_text = true;
        const bool c = true_flag(d, "command_text_returned");
        const bool o = true_flag(d, "stdout_returned") || true_flag(d, "command_output_returned");
        const bool e = true_flag(d, "stderr_returned");
        const bool f = true_flag(d, "file_contents_returned");
        const bool s = true_flag(d, "secret_values_returned") || sensitive_text;
        command_text |= c;
        stdout_seen |= o;
        stderr_seen |= e;
        contents |= f;
        secrets |= s;
        if (c || o || e || f || s)
            continue;

        OrderedJson row = OrderedJson::object();
        row["id"] = event.id;
        row["kind"] = event.kind;
        row["surface"] = trimmed_text(d, "surface");
        OrderedJson step_key = trimmed_text(d, "step_key");
        row["step_key"] =
            step_key.is_null() && event.subject ? OrderedJson(*event.subject) : step_key;
        row["tool"] = trimmed_text(d, "tool");
        row["option_code"] = trimmed_text(d, "option_code");
        row["platform"] = trimmed_text(d, "platform");
        row["status"] = trimmed_text(d, "status");
        const Json* done = member(d, "completed");
        row["completed"] = done != nullptr && done->is_boolean() ? OrderedJson(done->get<bool>())
                                                                 : OrderedJson(nullptr);
        const Json* exit = member(d, "exit_code");
        row["exit_code"] =
            exit != nullptr && exit->is_number_integer()
                    && !(exit->is_number_unsigned() && exit->get<std::uint64_t>() > INT64_MAX)
                ? OrderedJson(exit->get<std::int64_t>())
                : OrderedJson(nullptr);
        row["timed_out"] = true_flag(d, "timed_out");
        row["duration_ms"] = count_of(d, "duration_ms");
        const Json* marked = member(d, "marked_completed");
        row["marked_completed"] = marked != nullptr && marked->is_boolean()
                                      ? OrderedJson(marked->get<bool>())
                                      : OrderedJson(nullptr);
        for (const char* key : {"command_index",
                                "checked_count",
                                "mismatch_count",
                                "match_count",
                                "unavailable_count",
                                "unsupported_count",
                                "failed_check_count"})
            row[key] = count_of(d, key);
        row["created_at"] = event.created_at;
        for (const char* key : {"command_text_returned",
                                "stdout_returned",
                                "stderr_returned",
                                "file_contents_returned",
                                "secret_values_returned"})
            row[key] = false;

        executed += event.kind == "setup_bootstrap_command_executed" ? 1 : 0;
        verified += event.kind == "setup_version_verified" ? 1 : 0;
        completed += row["completed"] == true || row["marked_completed"] == true
                             || row["status"] == "completed"
                         ? 1
                         : 0;
        failed += row["timed_out"] == true || row["status"] == "timed_out"
                          || row["status"] == "canceled" || row["status"] == "failed"
                      ? 1
                      : 0;
        rows.push_back(std::move(row));
    }
    OrderedJson h = OrderedJson::object();
    h["state_exists"] = state.has_value();
    h["event_count"] = rows.size();
    h["executed_count"] = executed;
    h["completed_count"] = completed;
    h["failed_count"] = failed;
    h["verification_count"] = verified;
    h["latest_event_at"] = rows.empty() ? OrderedJson(nullptr) : rows.front()["created_at"];
    h["events"] = std::move(rows);
    h["detail_json_returned"] = false;
    h["command_text_returned"] = command_text;
    h["stdout_returned"] = stdout_seen;
    h["stderr_returned"] = stderr_seen;
    h["file_contents_returned"] = contents;
    h["secret_values_returned"] = secrets;
    return h;
}

} // namespace larkspan::desktop
