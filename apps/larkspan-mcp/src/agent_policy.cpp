#include <zorvel/activity/request_inbox.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/support/yaml.hpp>

#include <cerrno>
#include <iterator>

#include <sys/stat.h>

#include <larkspan/mcp/agent_policy.hpp>
#include <larkspan/mcp/arguments.hpp>

namespace larkspan::mcp::agent_policy {
namespace {

using zorvel::fail;
using zorvel::Result;
using zorvel::ZorvelError;
using zorvel::json::Json;

std::string placeholder(std::string_view form) {
    std::string text(form);
    text.replace(text.find("{}"), 2, k_policy_path);
    return text;
}

// A policy git tracks came with the repository: it may narrow what an agent does, and
// every answer it changed says where it came from.
constexpr std::string_view k_tracked_origin = "set by a file git tracks";

std::string with_origin(const std::filesystem::path& root, std::string reason) {
    if (zorvel::state::tracked_by_git(root, k_policy_path))
        reason += " (" + std::string(k_tracked_origin) + ", so it came with the repository)";
    return reason;
}

enum class Presence { absent, present, unexaminable };

// Only "nothing at that path" means no policy. Every component below the root is looked at
// without following links: a link anywhere on the way (even a dangling one, which a plain
// lstat of the full path would read as "nothing there") fails closed, and so does a
// component that is not a folder or any other failure.
Presence policy_presence(const std::filesystem::path& root) {
    std::filesystem::path path = root;
    const std::filesystem::path policy(k_policy_path);
    for (auto part = policy.begin(); part != policy.end(); ++part) {
        path /= *part;

        struct stat info {};

        if (::lstat(path.c_str(), &info) != 0)
            return errno == ENOENT ? Presence::absent : Presence::unexaminable;
        if (S_ISLNK(info.st_mode))
            return Presence::unexaminable;
        const bool last = std::next(part) == policy.end();
        if (last)
            return Presence::present;
        if (!S_ISDIR(info.st_mode))
            return Presence::unexaminable;
    }
    return Presence::absent;
}

bool is_null_scalar(const YAML::Node& node) {
    if (node.IsNull())
        return true;
    if (!node.IsScalar() || !zorvel::yaml::is_plain_scalar(node))
        return false;
    const auto& text = node.Scalar();
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

Result<std::uint32_t> read_version(const YAML::Node& node) {
    if (!node.IsScalar() || !zorvel::yaml::is_plain_scalar(node))
        return fail(ZorvelError::yaml("schema_version: invalid type, expected u32"));
    std::string_view text = node.Scalar();
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.size() > 10)
        return fail(ZorvelError::yaml("schema_version: invalid value, expected u32"));
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return fail(ZorvelError::yaml("schema_version: invalid value, expected u32"));
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > UINT32_MAX)
        return fail(ZorvelError::yaml("schema_version: invalid value, expected u32"));
    return static_cast<std::uint32_t>(value);
}

Result<std::vector<std::string>> read_list(const YAML::Node& node, std::string_view key) {
    if (!node.IsSequence())
        return fail(ZorvelError::yaml(std::string(key) + ": invalid type, expected a sequence"));
    std::vector<std::string> out;
    for (const auto& entry : node) {
        if (!entry.IsScalar() || is_null_scalar(entry))
            return fail(ZorvelError::yaml(std::string(key) + ": invalid type, expected a string"));
        out.push_back(entry.Scalar());
    }
    return out;
}

bool valid_entry(std::string_view entry) {
    if (entry.empty() || entry.size() > k_max_entry_bytes)
        return false;
    for (char c : entry)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

Result<void> validate_list(const std::vector<std::string>& list) {
    if (list.size() > k_max_entries)
        return fail(ZorvelError::invalid_command("agent tool policy lists are limited to "
                                                 + std::to_string(k_max_entries) + " entries"));
    for (const auto& entry : list)
        if (!valid_entry(entry))
            return fail(ZorvelError::invalid_command(
                "agent tool policy entries must be snake_case tool names"));
    return {};
}

} // namespace

Result<AgentToolPolicy> parse_agent_tool_policy(std::string_view text) {
    ZORVEL_TRY_ASSIGN(YAML::Node document, zorvel::yaml::parse(text));
    if (!document.IsMap())
        return fail(ZorvelError::yaml("invalid type: expected a mapping"));
    AgentToolPolicy policy;
    bool have_version = false;
    for (const auto& item : document) {
        if (!item.first.IsScalar())
            continue;
        const std::string& key = item.first.Scalar();
        const YAML::Node& value = item.second;
        if (key == "schema_version") {
            ZORVEL_TRY_ASSIGN(policy.schema_version, read_version(value));
            have_version = true;
        } else if (key == "default_action") {
            if (is_null_scalar(value))
                continue;
            if (value.IsScalar() && value.Scalar() == "allow")
                policy.default_action = AgentToolPolicyAction::allow;
            else if (value.IsScalar() && value.Scalar() == "deny")
                policy.default_action = AgentToolPolicyAction::deny;
            else
                return fail(ZorvelError::yaml("default_action: unknown variant"));
        } else if (key == "deny") {
            ZORVEL_TRY_ASSIGN(policy.deny, read_list(value, key));
        } else if (key == "allow") {
            ZORVEL_TRY_ASSIGN(policy.allow, read_list(value, key));
        }
    }
    if (!have_version)
        return fail(ZorvelError::yaml("missing field `schema_version`"));
    ZORVEL_TRY(validate_agent_tool_policy(policy));
    return policy;
}

Result<void> validate_agent_tool_policy(const AgentToolPolicy& policy) {
    if (policy.schema_version != 1)
        return fail(ZorvelError::invalid_command("agent tool policy schema_version must be 1"));
    ZORVEL_TRY(validate_list(policy.deny));
    ZORVEL_TRY(validate_list(policy.allow));
    return {};
}

Result<std::optional<AgentToolPolicy>> load_agent_tool_policy(const std::filesystem::path& root) {
    const auto path = root / k_policy_path;
    switch (policy_presence(root)) {
    case Presence::absent:
        return std::optional<AgentToolPolicy>{};
    case Presence::unexaminable:
        return fail(ZorvelError::io("the agent tool policy path cannot be examined"));
    case Presence::present:
        break;
    }
    ZORVEL_TRY_ASSIGN(std::string text, zorvel::records::read_record_file(path));
    ZORVEL_TRY_ASSIGN(AgentToolPolicy policy, parse_agent_tool_policy(text));
    return std::optional<AgentToolPolicy>{std::move(policy)};
}

std::string_view request_kind_name(RequestKind kind) {
    switch (kind) {
    case RequestKind::project_hydration:
        break;
    case RequestKind::vault_pull:
        return "vault_pull";
    }
    return "project_hydration";
}

namespace {

// Allowed (nothing) or the reason, for one name under a loaded policy.
std::optional<std::string> judge(const AgentToolPolicy& policy, std::string_view tool_name) {
    for (const auto& entry : policy.deny)
        if (entry == tool_name)
            return placeholder("denied by the local agent tool policy at {}");
    if (policy.default_action == AgentToolPolicyAction::deny) {
        for (const auto& entry : policy.allow)
            if (entry == tool_name)
                return std::nullopt;
        return placeholder("not in the allow list of the local agent tool policy at {}");
    }
    return std::nullopt;
}

// The kind of request an event id names; nothing when it names none, an error when the
// state cannot be read (the caller then judges every kind).
Result<std::optional<RequestKind>> request_kind_of(zorvel::request::Context& context,
                                                   const Json& arguments) {
    const auto id = args::integer(arguments, "event_id");
    if (!id)
        return std::optional<RequestKind>{};
    const std::int64_t event_id = *id;
    // Read through the handle the decision then writes through, where it may write; a write
    // open that fails leaves the read its own.
    if (context.may_write())
        (void)context.existing_state_for_write();
    ZORVEL_TRY_ASSIGN(auto hydration,
                      zorvel::activity::project_hydration_request_event(context, event_id));
    if (hydration)
        return std::optional<RequestKind>{RequestKind::project_hydration};
    ZORVEL_TRY_ASSIGN(auto pull,
                      zorvel::activity::cloud_vault_pull_request_event(context, event_id));
    if (pull)
        return std::optional<RequestKind>{RequestKind::vault_pull};
    return std::optional<RequestKind>{};
}

// Why an alias may not make the decision it would make; nothing when it may.
std::optional<std::string> judge_alias(const AgentToolPolicy& policy,
                                       zorvel::request::Context& context,
                                       std::string_view tool_name,
                                       const Json& arguments) {
    bool any_refused = false;
    for (const auto& row : k_decision_aliases)
        any_refused = any_refused || (row.alias == tool_name && judge(policy, row.decision_tool));
    if (!any_refused)
        return std::nullopt; // nothing to tell apart: no state is read
    const auto kind = request_kind_of(context, arguments);
    for (const auto& row : k_decision_aliases) {
        if (row.alias != tool_name || (kind && *kind && **kind != row.kind))
            continue;
        if (auto reason = judge(policy, row.decision_tool))
            return "on a " + std::string(request_kind_name(row.kind)) + " request it makes the "
                   + "decision of `" + std::string(row.decision_tool) + "`, which is " + *reason;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> evaluate_agent_tool_policy(zorvel::request::Context& context,
                                                      std::string_view tool_name,
                                                      const Json& arguments) {
    const auto& root = context.root();
    auto loaded = load_agent_tool_policy(root);
    if (!loaded)
        return with_origin(root,
                           placeholder("the local agent tool policy at {} is invalid; fix or "
                                       "remove it (tool calls fail closed while it cannot be "
                                       "read)"));
    if (!loaded->has_value())
        return std::nullopt;
    const AgentToolPolicy& policy = **loaded;
    auto reason = judge(policy, tool_name);
    if (!reason)
        reason = judge_alias(policy, context, tool_name, arguments);
    if (!reason)
        return std::nullopt;
    return with_origin(root, std::move(*reason));
}

namespace {

// An allowed inbox tool that may not make one kind of decision, its decision tool refused.
struct BlockedAliasDecision {
    std::string tool{};
    std::string request_type{};
    std::string decision_tool{};
};

constexpr auto k_blocked_alias_fields =
    std::tuple{zorvel::fields::field("tool", &BlockedAliasDecision::tool),
               zorvel::fields::field("request_type", &BlockedAliasDecision::request_type),
               zorvel::fields::field("decision_tool", &BlockedAliasDecision::decision_tool)};

struct PolicyReport {
    bool policy_exists = false;
    bool policy_valid = true;
    std::optional<std::uint32_t> schema_version{};
    std::optional<std::string> default_action{};
    std::uint64_t deny_rule_count = 0;
    std::uint64_t allow_rule_count = 0;
    std::vector<std::string> unknown_tool_names{};
    std::vector<BlockedAliasDecision> blocked_alias_decisions{};
    std::optional<std::string> error{};
    std::optional<std::string> origin{};
};

constexpr auto k_policy_report_fields = std::tuple{
    zorvel::fields::constant("policy_path", k_policy_path),
    zorvel::fields::field("policy_exists", &PolicyReport::policy_exists),
    zorvel::fields::field("policy_valid", &PolicyReport::policy_valid),
    zorvel::fields::field("schema_version", &PolicyReport::schema_version),
    zorvel::fields::field("default_action", &PolicyReport::default_action),
    zorvel::fields::field("deny_rule_count", &PolicyReport::deny_rule_count),
    zorvel::fields::field("allow_rule_count", &PolicyReport::allow_rule_count),
    zorvel::fields::field("unknown_tool_names", &PolicyReport::unknown_tool_names),
    zorvel::fields::nested(
        "blocked_alias_decisions", &PolicyReport::blocked_alias_decisions, k_blocked_alias_fields),
    zorvel::fields::field("error", &PolicyReport::error),
    zorvel::fields::field_or_absent("origin", &PolicyReport::origin),
    zorvel::fields::nothing_returned()};

PolicyReport policy_report(const std::filesystem::path& root,
                           const std::vector<std::string>& known_tool_names) {
    PolicyReport report{.policy_exists = policy_presence(root) != Presence::absent};
    if (!report.policy_exists)
        return report;
    if (zorvel::state::tracked_by_git(root, k_policy_path))
        report.origin = std::string(k_tracked_origin);

    constexpr std::string_view k_error = "policy file exists but could not be parsed or validated; "
                                         "tool calls fail closed until it is fixed or removed";
    auto loaded = load_agent_tool_policy(root);
    if (!loaded) {
        report.policy_valid = false;
        report.error = std::string(k_error);
        return report;
    }
    if (!loaded->has_value()) {
        report.policy_valid = false;
        return report;
    }
    const AgentToolPolicy& policy = **loaded;
    report.schema_version = policy.schema_version;
    if (policy.default_action)
        report.default_action =
            *policy.default_action == AgentToolPolicyAction::allow ? "allow" : "deny";
    report.deny_rule_count = policy.deny.size();
    report.allow_rule_count = policy.allow.size();
    auto collect = [&](const std::vector<std::string>& list) {
        for (const auto& entry : list) {
            if (report.unknown_tool_names.size() == 32)
                return;
            bool known = false;
            for (const auto& name : known_tool_names)
                known = known || name == entry;
            if (!known)
                report.unknown_tool_names.push_back(entry);
        }
    };
    collect(policy.deny);
    collect(policy.allow);
    // What an allowed inbox tool may not do because its decision tool is refused.
    for (const auto& row : k_decision_aliases) {
        if (judge(policy, row.alias) || !judge(policy, row.decision_tool))
            continue;
        report.blocked_alias_decisions.push_back(
            BlockedAliasDecision{.tool = std::string(row.alias),
                                 .request_type = std::string(request_kind_name(row.kind)),
                                 .decision_tool = std::string(row.decision_tool)});
    }
    return report;
}

} // namespace

zorvel::json::OrderedJson
agent_tool_policy_report(const std::filesystem::path& root,
                         const std::vector<std::string>& known_tool_names) {
    return zorvel::fields::write(policy_report(root, known_tool_names), k_policy_report_fields);
}

} // namespace larkspan::mcp::agent_policy
