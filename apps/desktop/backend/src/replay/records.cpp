// Field tables of the workspace list and replay records, and the input readers.
#include <array>

#include <larkspan/desktop/hosted/record_schema.hpp>
#include <larkspan/desktop/replay/workspace_replay.hpp>
#include <larkspan/desktop/support/record_reader.hpp>

namespace larkspan::desktop::replay {

using zorvel::ZorvelError;
using zorvel::json::Json;
using zorvel::json::OrderedJson;
namespace schema = larkspan::desktop::cloud::schema;
using schema::Kind;
using schema::Presence;

namespace {

const schema::Schema k_list_item{"DesktopWorkspaceListItem",
                                 {{"workspace_id", Kind::string},
                                  {"name", Kind::string},
                                  {"project_count", Kind::u64},
                                  {"env_key_count", Kind::u64},
                                  {"setup_ready_count", Kind::u64},
                                  {"setup_attention_count", Kind::u64},
                                  {"policy_rule_count", Kind::u64},
                                  {"hosted_vault_policy_rule_count", Kind::u64},
                                  {"latest_snapshot_id", Kind::string, Presence::optional_null},
                                  {"snapshot_count", Kind::u64},
                                  {"updated_by_device", Kind::string},
                                  {"updated_at", Kind::i64}}};

const schema::Schema k_list_response{
    "DesktopWorkspaceListResponse",
    {{"org_id", Kind::string},
     {"query", Kind::string, Presence::optional_null},
     {"limit", Kind::u64},
     {"workspace_count", Kind::u64},
     {"workspaces", Kind::records, Presence::required, &k_list_item},
     {"token_values_returned", Kind::boolean},
     {"token_hashes_returned", Kind::boolean},
     {"file_contents_returned", Kind::boolean},
     {"secret_values_returned", Kind::boolean}}};

// Keys whose absence gives a default but whose null is refused are read as omitted and
// filled in afterwards; `refuse_null` checks them on the raw body first.
const schema::Schema k_env_var{"DesktopReplayEnvVar",
                               {{"name", Kind::string},
                                {"required", Kind::boolean},
                                {"secret", Kind::boolean},
                                {"source_kind", Kind::string}}};

const schema::Schema k_intent{"DesktopReplayJavascriptPackageManagerIntent",
                              {{"manager", Kind::string},
                               {"source", Kind::string},
                               {"pinned", Kind::boolean},
                               {"requirement", Kind::string, Presence::optional_null},
                               {"preferred_for_new_projects", Kind::boolean},
                               {"compatibility_mode", Kind::boolean},
                               {"recommendation", Kind::string},
                               {"file_contents_returned", Kind::boolean},
                               {"secret_values_returned", Kind::boolean}}};

const schema::Schema k_setup{
    "DesktopReplaySetup",
    {{"status", Kind::string},
     {"ready", Kind::boolean},
     {"package_manager", Kind::string, Presence::optional_null},
     {"javascript_package_manager_intent", Kind::record, Presence::optional_null, &k_intent}}};

const schema::Schema k_project{"DesktopReplayProject",
                               {{"path", Kind::string},
                                {"remote", Kind::string, Presence::optional_null},
                                {"default_branch", Kind::string, Presence::optional_null},
                                {"env_keys", Kind::strings, Presence::optional_omit},
                                {"env_vars", Kind::records, Presence::optional_omit, &k_env_var},
                                {"setup", Kind::record, Presence::optional_null, &k_setup}}};

const schema::Schema k_policy{"DesktopReplayPolicy",
                              {{"revision_id", Kind::string, Presence::optional_null},
                               {"zorvelignore_rules", Kind::strings, Presence::optional_omit},
                               {"zorvelinclude_rules", Kind::strings, Presence::optional_omit},
                               {"zorvellocal_synced", Kind::boolean, Presence::default_false}}};

const schema::Schema k_workspace{"DesktopReplayWorkspace",
                                 {{"workspace_id", Kind::string},
                                  {"name", Kind::string},
                                  {"projects", Kind::records, Presence::required, &k_project},
                                  {"policy_version", Kind::string, Presence::optional_null},
                                  {"policy", Kind::record, Presence::optional_null, &k_policy}}};

const schema::Schema k_revision{"DesktopReplayPolicyRevision",
                                {{"revision_id", Kind::string},
                                 {"policy_version", Kind::string, Presence::optional_null},
                                 {"rule_count", Kind::u64},
                                 {"updated_by_device", Kind::string},
                                 {"accepted_at", Kind::i64}}};

const schema::Schema k_snapshot_object{
    "DesktopReplaySnapshotObject",
    {{"path", Kind::string}, {"size", Kind::u64}, {"sha256", Kind::string}}};

const schema::Schema k_snapshot{
    "DesktopReplaySnapshot",
    {{"snapshot_id", Kind::string},
     {"entries", Kind::records, Presence::optional_omit, &k_snapshot_object}}};

const schema::Schema k_replay_response{
    "DesktopWorkspaceReplayResponse",
    {{"workspace", Kind::record, Presence::required, &k_workspace},
     {"policy_revisions", Kind::records, Presence::optional_omit, &k_revision},
     {"latest_snapshot", Kind::record, Presence::optional_null, &k_snapshot},
     {"hosted_vault_device_key_count", Kind::u64, Presence::optional_omit},
     {"snapshot_count", Kind::u64, Presence::optional_omit},
     {"file_contents_returned", Kind::boolean},
     {"secret_values_returned", Kind::boolean}}};

std::unexpected<ZorvelError> null_refused(std::string_view key) {
    return zorvel::fail(ZorvelError::json(std::string("invalid type: null, expected a value for `")
                                          + std::string(key) + "`"));
}

zorvel::Result<void> refuse_null(const Json& object, std::initializer_list<std::string_view> keys) {
    if (!object.is_object())
        return {};
    for (const auto key : keys) {
        const auto it = object.find(key);
        if (it != object.end() && it->is_null())
            return null_refused(key);
    }
    return {};
}

// Null checks of the defaulted keys, walked over the raw body before it is read.
zorvel::Result<void> refuse_defaulted_nulls(const Json& body) {
    ZORVEL_TRY(
        refuse_null(body, {"policy_revisions", "hosted_vault_device_key_count", "snapshot_count"}));
    if (!body.is_object())
        return {};
    if (const auto ws = body.find("workspace"); ws != body.end() && ws->is_object()) {
        if (const auto projects = ws->find("projects");
            projects != ws->end() && projects->is_array())
            for (const auto& project : *projects)
                ZORVEL_TRY(refuse_null(project, {"env_keys", "env_vars"}));
        if (const auto policy = ws->find("policy"); policy != ws->end())
            ZORVEL_TRY(refuse_null(*policy, {"zorvelignore_rules", "zorvelinclude_rules"}));
    }
    if (const auto snapshot = body.find("latest_snapshot"); snapshot != body.end())
        ZORVEL_TRY(refuse_null(*snapshot, {"entries"}));
    return {};
}

void fill(OrderedJson& record, std::string_view key, OrderedJson value) {
    if (!record.contains(key))
        record[std::string(key)] = std::move(value);
}

} // namespace

zorvel::Result<DesktopWorkspaceListInput> decode_desktop_workspace_list_input(const Json& value) {
    using In = DesktopWorkspaceListInput;
    static constexpr std::array<desktop::detail::RecordField<In>, 6> k_fields = {{
        {"endpoint", &In::endpoint},
        {"access_token", &In::access_token},
        {"access_profile_id", &In::access_profile_id},
        {"org_id", &In::org_id},
        {"query", &In::query},
        {"limit", &In::limit},
    }};
    return desktop::detail::read_record_fields(value, "DesktopWorkspaceListInput", k_fields, 4);
}

zorvel::Result<DesktopWorkspaceReplayInput>
decode_desktop_workspace_replay_input(const Json& value) {
    using In = DesktopWorkspaceReplayInput;
    static constexpr std::array<desktop::detail::RecordField<In>, 7> k_fields = {{
        {"endpoint", &In::endpoint},
        {"access_token", &In::access_token},
        {"access_profile_id", &In::access_profile_id},
        {"workspace_id", &In::workspace_id},
        {"dry_run", &In::dry_run, desktop::detail::FlagRead::required},
        {"force_env_contracts", &In::force_env_contracts, desktop::detail::FlagRead::required},
        {"merge_policy", &In::merge_policy, desktop::detail::FlagRead::required},
    }};
    return desktop::detail::read_record_fields(value, "DesktopWorkspaceReplayInput", k_fields, 7);
}

zorvel::Result<OrderedJson> read_desktop_workspace_list_response(std::string_view body) {
    return schema::read_text(body, k_list_response);
}

zorvel::Result<OrderedJson> read_desktop_workspace_replay_response(std::string_view body) {
    ZORVEL_TRY_ASSIGN(const Json parsed, zorvel::json::parse(body));
    ZORVEL_TRY(refuse_defaulted_nulls(parsed));
    ZORVEL_TRY_ASSIGN(OrderedJson reply, schema::read(parsed, k_replay_response));
    fill(reply, "policy_revisions", OrderedJson::array());
    fill(reply, "hosted_vault_device_key_count", 0);
    fill(reply, "snapshot_count", 0);
    auto& workspace = reply["workspace"];
    for (auto& project : workspace["projects"]) {
        fill(project, "env_keys", OrderedJson::array());
        fill(project, "env_vars", OrderedJson::array());
    }
    if (workspace["policy"].is_object()) {
        fill(workspace["policy"], "zorvelignore_rules", OrderedJson::array());
        fill(workspace["policy"], "zorvelinclude_rules", OrderedJson::array());
    }
    if (reply["latest_snapshot"].is_object())
        fill(reply["latest_snapshot"], "entries", OrderedJson::array());
    return reply;
}

} // namespace larkspan::desktop::replay
