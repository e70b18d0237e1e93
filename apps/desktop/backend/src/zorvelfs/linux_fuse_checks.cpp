#include "linux_fuse_checks.hpp"

#include "daemon_call.hpp"

#include <larkspan/desktop/support/platform_text.hpp>

namespace larkspan::desktop::zorvelfs::detail {

namespace {

bool secret(const std::optional<std::string>& text) {
    return text && desktop_text_contains_secret_value(*text);
}

bool any_secret(const std::vector<std::string>& texts) {
    for (const auto& text : texts)
        if (desktop_text_contains_secret_value(text))
            return true;
    return false;
}

} // namespace

bool linux_fuse_virtual_tree_has_sensitive_disclosure(
    const std::vector<LinuxFuse3VirtualNodeRecord>& nodes) {
    for (const auto& record : nodes) {
        const auto& n = record.node;
        if (discloses(record.file_contents_returned, record.secret_values_returned)
            || desktop_text_contains_secret_value(n.name)
            || desktop_text_contains_secret_value(n.path) || secret(n.source) || secret(n.provider)
            || secret(n.sha256) || secret(n.bucket) || secret(n.object_key)
            || secret(n.hydration_trigger))
            return true;
    }
    return false;
}

bool linux_fuse_provider_hydration_request_has_unsafe_text(
    const LinuxFuse3ProviderHydrationRequest& r) {
    for (const std::string* text : {&r.path,
                                    &r.provider,
                                    &r.hydration_trigger,
                                    &r.background_job_kind,
                                    &r.daemon_method,
                                    &r.daemon_route,
                                    &r.cli_command,
                                    &r.mcp_tool})
        if (desktop_text_contains_secret_value(*text))
            return true;
    return secret(r.bucket) || secret(r.object_key) || secret(r.sha256)
           || any_secret(r.missing_metadata) || any_secret(r.daemon_required_query)
           || any_secret(r.daemon_optional_query) || any_secret(r.cli_arguments)
           || any_secret(r.mcp_required_arguments);
}

Result<std::vector<LinuxFuse3ProviderHydrationRequest>>
desktop_linux_fuse_provider_hydration_request_preview(const DaemonLinuxFuseMountPlanBrief& plan) {
    std::vector<LinuxFuse3ProviderHydrationRequest> preview;
    if (!plan.virtual_tree)
        return preview;
    std::vector<zorvel::vfs::LinuxFuse3VirtualNode> nodes;
    nodes.reserve(plan.virtual_tree->nodes.size());
    for (const auto& record : plan.virtual_tree->nodes)
        nodes.push_back(record.node);
    const auto tree = zorvel::vfs::LinuxFuse3VirtualTree::from_nodes(std::move(nodes));
    const auto requests = tree.provider_hydration_requests();
    for (std::size_t i = 0; i < requests.size() && i < k_hydration_preview_limit; ++i) {
        // The core writes the full request with its fixed routing; read it back as the
        // record the page is given.
        auto request = read_hydration_request(zorvel::vfs::to_json(requests[i]));
        if (!request || discloses(request->file_contents_returned, request->secret_values_returned)
            || linux_fuse_provider_hydration_request_has_unsafe_text(*request))
            return zorvel::fail(
                refuse_reply("daemon ZorvelFS provider read request preview included "
                             "unsafe fields; refusing to display it in desktop"));
        preview.push_back(std::move(*request));
    }
    return preview;
}

} // namespace larkspan::desktop::zorvelfs::detail
