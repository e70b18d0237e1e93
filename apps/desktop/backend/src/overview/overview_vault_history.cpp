#include <zorvel/state/local_state.hpp>
#include <zorvel/state/projects.hpp>
#include <zorvel/state/request_answers.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/vault/local_vault.hpp>

#include <algorithm>
#include <array>

#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop {

using zorvel::json::Json;
using zorvel::json::OrderedJson;

namespace {

struct MarkerGroup {
    const char* summary_key;
    std::vector<const char*> flags;
    std::vector<const char*> keys;
};

// Stored details that show any of these are withheld from the dashboard.
const std::array<MarkerGroup, 9>& marker_groups() {
    static const std::array<MarkerGroup, 9> groups{{
        {"detail_json_returned",
         {"detail_json_returned", "raw_event_json_returned"},
         {"detail_json", "raw_event_json"}},
        {"ciphertext_bodies_returned",
         {"ciphertext_returned", "ciphertext_bodies_returned"},
         {"ciphertext", "ciphertext_body", "ciphertext_bodies"}},
        {"ciphertext_hex_returned", {"ciphertext_hex_returned"}, {"ciphertext_hex"}},
        {"token_value_returned",
         {"token_value_returned", "access_token_returned"},
         {"cloud_token", "access_token", "token"}},
        {"credential_values_returned",
         {"provider_credentials_returned",
          "credential_values_returned",
          "private_identity_returned"},
         {"hosted_key_passphrase",
          "vault_passphrase",
          "passphrase",
          "password",
          "credentials",
          "private_key"}},
        {"remote_paths_returned",
         {"remote_path_returned", "remote_paths_returned"},
         {"remote_path", "remote_paths"}},
        {"target_paths_returned",
         {"target_path_returned", "target_paths_returned"},
         {"target_path", "target_paths", "encrypted_path", "local_path"}},
        {"file_contents_returned", {"file_contents_returned"}, {"file_contents", "contents"}},
        {"secret_values_returned",
         {"secret_values_returned", "plaintext_values_returned"},
         {"secret_value", "secret_values", "plaintext", "plaintext_values"}},
    }};
    return groups;
}

constexpr std::array k_checked_texts = {
    "surface", "requested_by", "session", "reason", "decision", "previous_status"};

const Json* member(const Json& detail, const char* key) {
    if (!detail.is_object())
        return nullptr;
    const auto it = detail.find(key);
    return it == detail.end() ? nullptr : &*it;
}

} // namespace

std::optional<std::string> vault_fulfillment_history_string(const Json& detail, const char* key) {
    const Json* value = member(detail, key);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    const std::string text(zorvel::text::trim(value->get_ref<const std::string&>()));
    if (text.empty() || text.size() > 256 || desktop_text_contains_secret_value(text)
        || zorvel::text::has_control_character(text))
        return std::nullopt;
    return text;
}

zorvel::Result<OrderedJson> vault_fulfillment_history_summary(const std::filesystem::path& root) {
    ZORVEL_TRY_ASSIGN(auto state, zorvel::state::LocalState::open_read_only(root));
    std::map<std::string, bool> disclosed;
    for (const auto& group : marker_groups())
        disclosed[group.summary_key] = false;
    std::vector<zorvel::state::StateEvent> events;
    if (state) {
        ZORVEL_TRY_ASSIGN(events,
                          state->recent_events_matching({"cloud_vault_pull_requested",
                                                         "cloud_vault_pull_approved",
                                                         "cloud_vault_pull_denied",
                                                         "cloud_vault_pull_fulfilled"},
                                                        20));
    }
    std::uint64_t withheld = 0, requests = 0, approved = 0, denied = 0, fulfilled = 0, written = 0,
                  present = 0, overwritten = 0, ignored = 0;
    OrderedJson rows = OrderedJson::array();
    for (const auto& event : events) {
        if (event.subject && desktop_text_contains_secret_value(*event.subject)) {
            disclosed["secret_values_returned"] = true;
            ++withheld;
            continue;
        }
        auto parsed = zorvel::json::parse(event.detail_json);
        if (!parsed) {
            ++withheld;
            continue;
        }
        const Json& detail = *parsed;
        bool hidden = false;
        for (const auto& group : marker_groups()) {
            bool hit = false;
            for (const char* flag : group.flags)
                if (const Json* v = member(detail, flag);
                    v != nullptr && v->is_boolean() && v->get<bool>())
                    hit = true;
            for (const char* key : group.keys)
                if (member(detail, key) != nullptr)
                    hit = true;
            if (std::string_view(group.summary_key) == "secret_values_returned")
                for (const char* key : k_checked_texts)
                    if (const Json* v = member(detail, key);
                        v != nullptr && v->is_string()
                        && desktop_text_contains_secret_value(v->get_ref<const std::string&>()))
                        hit = true;
            if (hit) {
                disclosed[group.summary_key] = true;
                hidden = true;
            }
        }
        if (hidden) {
            ++withheld;
            continue;
        }
        // A decision that answers no earlier request (a row that came with the folder) is
        // no decision, whatever it says.
        ZORVEL_TRY_ASSIGN(const auto fault, zorvel::state::answer_fault(*state, event));
        if (fault) {
            ++ignored;
            continue;
        }
        const std::string& kind = event.kind;
        const std::string status =
            kind == "cloud_vault_pull_requested"  ? "requested"
            : kind == "cloud_vault_pull_approved" ? "approved"
            : kind == "cloud_vault_pull_denied"   ? "denied"
            : kind == "cloud_vault_pull_fulfilled"
                ? "fulfilled"
                : vault_fulfillment_history_string(detail, "status").value_or("recorded");
        // Only a decision row decides; a detail's own word is not a decision.
        std::optional<std::string> decision =
            kind == "cloud_vault_pull_approved" ? std::optional<std::string>("approved")
            : kind == "cloud_vault_pull_denied" ? std::optional<std::string>("denied")
                                                : std::nullopt;
        std::optional<std::string> project;
        if (event.subject) {
            std::string text(zorvel::text::trim(*event.subject));
            std::replace(text.begin(), text.end(), '\\', '/');
            if (!text.empty() && text.size() <= 512 && !desktop_text_contains_secret_value(text)
                && zorvel::state::maintenance::state_project_path_is_safe(text))
                project = text;
        }
        std::optional<std::string> key;
        if (const Json* v = member(detail, "key"); v != nullptr && v->is_string()) {
            const std::string text(zorvel::text::trim(v->get_ref<const std::string&>()));
            if (!text.empty() && zorvel::vault::validate_vault_key(text))
                key = text;
        }
        auto id_of = [&](const char* name) -> OrderedJson {
            const Json* v = member(detail, name);
            if (v == nullptr || !v->is_number_integer())
                return nullptr;
            if (v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX)
                return nullptr;
            return v->get<std::int64_t>();
        };
        auto flag_of = [&](const char* name) -> OrderedJson {
            const Json* v = member(detail, name);
            return v != nullptr && v->is_boolean() ? OrderedJson(v->get<bool>())
                                                   : OrderedJson(nullptr);
        };
        auto text_of = [&](const char* name) -> OrderedJson {
            const auto text = vault_fulfillment_history_string(detail, name);
            return zorvel::json::optional_json(text);
        };
        const Json* pulled = member(detail, "pull_performed");
        const bool pull_performed =
            kind == "cloud_vault_pull_fulfilled"
            || (pulled != nullptr && pulled->is_boolean() && pulled->get<bool>());
        const Json* size = member(detail, "ciphertext_size");
        const Json* digest = member(detail, "ciphertext_sha256");
        const bool digest_present =
            digest != nullptr && digest->is_string()
            && digest->get_ref<const std::string&>().size() == 64
            && std::all_of(digest->get_ref<const std::string&>().begin(),
                           digest->get_ref<const std::string&>().end(),
                           [](unsigned char c) { return std::isxdigit(c) != 0; });

        OrderedJson row = OrderedJson::object();
        row["id"] = event.id;
        row["kind"] = kind;
        row["status"] = status;
        row["project"] = zorvel::json::optional_json(project);
        row["key"] = zorvel::json::optional_json(key);
        row["request_event_id"] = id_of("request_event_id");
        row["pull_event_id"] = id_of("pull_event_id");
        row["decision"] = zorvel::json::optional_json(decision);
        row["previous_status"] = text_of("previous_status");
        row["surface"] = text_of("surface");
        row["requested_by"] = text_of("requested_by");
        row["session"] = text_of("session");
        row["pull_performed"] = pull_performed;
        row["written"] = flag_of("written");
        row["already_present"] = flag_of("already_present");
        row["overwritten"] = flag_of("overwritten");
        row["ciphertext_size"] =
            size != nullptr && size->is_number_integer()
                    && (size->is_number_unsigned() || size->get<std::int64_t>() >= 0)
                ? OrderedJson(size->get<std::uint64_t>())
                : OrderedJson(nullptr);
        row["ciphertext_sha256_present"] = digest_present;
        row["created_at"] = event.created_at;
        for (const auto& group : marker_groups())
            row[group.summary_key] = false;

        requests += kind == "cloud_vault_pull_requested" ? 1 : 0;
        approved += decision == "approved" ? 1 : 0;
        denied += decision == "denied" ? 1 : 0;
        fulfilled += kind == "cloud_vault_pull_fulfilled" ? 1 : 0;
        written += row["written"] == true ? 1 : 0;
        present += row["already_present"] == true ? 1 : 0;
        overwritten += row["overwritten"] == true ? 1 : 0;
        rows.push_back(std::move(row));
    }
    OrderedJson h = OrderedJson::object();
    h["state_exists"] = state.has_value();
    h["event_count"] = rows.size();
    h["request_count"] = requests;
    h["approved_count"] = approved;
    h["denied_count"] = denied;
    h["fulfilled_count"] = fulfilled;
    h["ignored_answer_count"] = ignored;
    h["written_count"] = written;
    h["already_present_count"] = present;
    h["overwritten_count"] = overwritten;
    h["withheld_count"] = withheld;
    h["latest_event_at"] = rows.empty() ? OrderedJson(nullptr) : rows.front()["created_at"];
    h["events"] = std::move(rows);
    for (const auto& group : marker_groups())
        h[group.summary_key] = disclosed[group.summary_key];
    return h;
}

} // namespace larkspan::desktop
