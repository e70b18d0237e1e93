// The hosted workspace list and the replay fetch with its checks.
#include <zorvel/state/validators.hpp>
#include <zorvel/support/fields.hpp>

#include <larkspan/desktop/hosted/hosted_client.hpp>
#include <larkspan/desktop/hosted/hosted_forms.hpp>
#include <larkspan/desktop/hosted/record_schema.hpp>
#include <larkspan/desktop/page_inputs/guards.hpp>
#include <larkspan/desktop/replay/workspace_replay.hpp>
#include <larkspan/desktop/support/false_flags.hpp>
#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop::replay {

using zorvel::ZorvelError;
using zorvel::json::OrderedJson;
namespace fs = std::filesystem;
namespace cloud = larkspan::desktop::cloud;
namespace fields = zorvel::fields;

namespace {

std::unexpected<ZorvelError> workspace_list_refuse(std::string text) {
    return zorvel::fail(ZorvelError::invalid_command(std::move(text)));
}

// One set of texts goes to the URL builder, the request and the parse error of a call, which keeps
// its failures worded alike.
constexpr cloud::HostedCallTexts k_list{
    "cloud workspace list", "workspace list", "a workspace list"};
constexpr cloud::HostedCallTexts k_replay{"cloud workspace replay", "replay", "a replay"};

// Folds the helper's "no value" into an empty string, so callers need a single empty() test before
// they refuse.
std::string trimmed(std::string_view text) {
    return cloud::non_empty_str(text).value_or(std::string());
}

// An absent key or a value that is not text counts as not secret. Otherwise a hit from either
// detector is enough, since each applies its own test.
bool text_is_secret(const OrderedJson& record, std::string_view key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string()
           && (desktop_text_contains_secret_value(it->get<std::string>())
               || zorvel::state::looks_like_lease_secret_metadata(it->get<std::string>()));
}

// What the list request sends. The organization id is mandatory and has been tested for emptiness
// before this is built; the query and the limit may be absent.
struct WorkspaceListBody {
    std::string org_id;
    std::optional<std::string> query;
    std::optional<std::uint64_t> limit;
};

constexpr auto k_list_body_fields = std::tuple{fields::field("org_id", &WorkspaceListBody::org_id),
                                               fields::field("query", &WorkspaceListBody::query),
                                               fields::field("limit", &WorkspaceListBody::limit)};

// The list's page, built from the hosted reply, which it holds as read.
struct WorkspaceListPage {
    // The endpoint as resolved for the call, which need not be the text the page passed in.
    std::string endpoint;
    OrderedJson reply;
};

// Names the reply members that the page takes, so the reply is not handed on as a whole. The two
// flag parts in the middle are constants that do not refer to the reply. A new reply member has to
// be named here before the page can show it.
constexpr auto k_list_page_fields = std::tuple{
    fields::field("endpoint", &WorkspaceListPage::endpoint),
    cloud::schema::members(
        &WorkspaceListPage::reply, "org_id", "query", "limit", "workspace_count", "workspaces"),
    larkspan::desktop::detail::k_hosted_token_flags,
    larkspan::desktop::detail::k_nothing_sent_or_returned,
    cloud::schema::undeclared_count_part(&WorkspaceListPage::reply)};

} // namespace

// The endpoint comes first because the token lookup depends on it, and the organization id must be
// known before that lookup too. The list request goes out once all three are settled. Its reply is
// parsed, tested for disclosure flags and then shaped into the page; a failure at any step returns
// at once.
zorvel::Result<OrderedJson> list_cloud_workspaces_for_root(const fs::path& root,
                                                           DesktopWorkspaceListInput input) {
    ZORVEL_TRY_ASSIGN(const std::string endpoint,
                      cloud::hosted_credential_endpoint(root, input.endpoint));
    const std::string org_id = trimmed(input.org_id);
    if (org_id.empty())
        return workspace_list_refuse("org id is required");
    ZORVEL_TRY_ASSIGN(const std::string token,
                      cloud::resolve_desktop_cloud_access_token(root,
                                                                endpoint,
                                                                org_id,
                                                                input.access_token,
                                                                input.access_profile_id,
                                                                "list workspaces"));
    const WorkspaceListBody body{org_id, cloud::non_empty_owned(input.query), input.limit};
    ZORVEL_TRY_ASSIGN(
        const std::string url,
        cloud::hosted_path_url(
            endpoint, {"v1", "workspaces", "list"}, cloud::HostedQuery::keep, k_list));
    ZORVEL_TRY_ASSIGN(
        const std::string text,
        cloud::hosted_request(k_list,
                              cloud::HostedMethod::post,
                              url,
                              token,
                              zorvel::json::dump_compact(fields::write(body, k_list_body_fields))));
    auto reply = read_desktop_workspace_list_response(text);
    // The reader's error is wrapped with the list's own texts, so the caller learns which call
    // returned an unreadable reply.
    if (!reply)
        return zorvel::fail(cloud::hosted_parse_error(k_list, reply.error()));
    // One raised flag rejects the whole reply. The marked content is not cut out and the rest
    // shown, because the flag does not say where the material sits. This has to stay ahead of
    // building the page.
    if (cloud::schema::any_flag(*reply,
                                {"token_values_returned",
                                 "token_hashes_returned",
                                 "file_contents_returned",
                                 "secret_values_returned"}))
        return workspace_list_refuse(
            "cloud workspace list returned unsafe token, file, or secret material; "
            "refusing to display");
    // The reply is moved into the page and must not be used after this line.
    return fields::write(WorkspaceListPage{endpoint, std::move(*reply)}, k_list_page_fields);
}

// Looks at the reply's own flags first, then at the package manager intent of each project. A
// project's intent counts as unsafe if it raises a flag or if one of its three texts looks like a
// secret, so a reply that raises no flag can still be refused.
bool desktop_workspace_replay_has_unsafe_material(const OrderedJson& reply) {
    if (cloud::schema::any_flag(reply, {"file_contents_returned", "secret_values_returned"}))
        return true;
    for (const auto& project : reply["workspace"]["projects"]) {
        const auto& setup = project["setup"];
        // The object test on setup must come before the lookup inside it, since setup may be null.
        // A project without an intent is skipped and the loop goes on, because a later project may
        // still have one.
        if (!setup.is_object() || !setup["javascript_package_manager_intent"].is_object())
            continue;
        const auto& intent = setup["javascript_package_manager_intent"];
        if (cloud::schema::any_flag(intent, {"file_contents_returned", "secret_values_returned"})
            || text_is_secret(intent, "source") || text_is_secret(intent, "requirement")
            || text_is_secret(intent, "recommendation"))
            return true;
    }
    return false;
}

// Fetches a workspace's replay and hands it to the apply step once two checks have passed: the
// reply is about the requested workspace, and it carries no unsafe material. Until then the reply
// is not passed to anything that receives the root folder.
zorvel::Result<OrderedJson> apply_workspace_replay_for_root(const fs::path& root,
                                                            DesktopWorkspaceReplayInput input) {
    ZORVEL_TRY_ASSIGN(const std::string endpoint,
                      cloud::hosted_credential_endpoint(root, input.endpoint));
    const std::string workspace_id = trimmed(input.workspace_id);
    if (workspace_id.empty())
        return workspace_list_refuse("workspace id is required");
    // No organization id is passed, unlike in the list call, because this request is identified by
    // its workspace id alone.
    ZORVEL_TRY_ASSIGN(const std::string token,
                      cloud::resolve_desktop_cloud_access_token(root,
                                                                endpoint,
                                                                std::nullopt,
                                                                input.access_token,
                                                                input.access_profile_id,
                                                                "replay workspaces"));
    ZORVEL_TRY_ASSIGN(std::string url,
                      cloud::hosted_path_url(endpoint,
                                             {"v1", "workspaces", workspace_id, "replay"},
                                             cloud::HostedQuery::keep,
                                             k_replay));
    // Extends the URL in place, which is why it is not const, and must happen before the request
    // below.
    cloud::append_optional_query_pair(url, "audit_limit", std::string("0"));
    ZORVEL_TRY_ASSIGN(
        const std::string text,
        cloud::hosted_request(k_replay, cloud::HostedMethod::get, url, token, std::nullopt));
    auto reply = read_desktop_workspace_replay_response(text);
    if (!reply)
        return zorvel::fail(cloud::hosted_parse_error(k_replay, reply.error()));
    // Compares with the id that went into the URL. If `ws_1` was requested and the reply names
    // `ws_2`, it is refused here, before another workspace's files and contracts could be applied
    // to this root.
    if (cloud::schema::text((*reply)["workspace"], "workspace_id") != workspace_id)
        return workspace_list_refuse(
            "cloud workspace replay id did not match the requested workspace");
    if (desktop_workspace_replay_has_unsafe_material(*reply))
        return workspace_list_refuse(
            "cloud workspace replay returned unsafe file or secret material; refusing to apply");
    // dry_run is first consulted in this call, so a dry run still needs a token, sends the request
    // and goes through the checks above.
    return apply_desktop_workspace_replay(
        root, endpoint, *reply, input.dry_run, input.force_env_contracts, input.merge_policy);
}

} // namespace larkspan::desktop::replay
