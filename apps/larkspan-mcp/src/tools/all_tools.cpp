// Every tool group of larkspan-mcp: one declaration and one call per group.
#include <larkspan/mcp/tool_table.hpp>

namespace larkspan::mcp {

// Fills a single tool table by handing it to nineteen group registrars, one after another. Each
// registrar is declared here by hand, so its definition must keep this exact signature and
// namespace, or the program fails to link.
void register_server_tools(ToolTable& table);
void register_activity_tools(ToolTable& table);
void register_env_tools(ToolTable& table);
void register_lease_tools(ToolTable& table);
void register_vault_tools(ToolTable& table);
void register_rules_tools(ToolTable& table);
void register_setup_tools(ToolTable& table);
void register_project_tools(ToolTable& table);
void register_request_tools(ToolTable& table);
void register_readiness_tools(ToolTable& table);
void register_agent_tools(ToolTable& table);
void register_vfs_tools(ToolTable& table);
void register_native_tools(ToolTable& table);
void register_daemon_tools(ToolTable& table);
void register_daemon_job_tools(ToolTable& table);
void register_direct_transfer_tools(ToolTable& table);
void register_fuse_read_tools(ToolTable& table);
void register_sync_tools(ToolTable& table);
void register_approval_tools(ToolTable& table);

// A new group needs both a declaration above and a call here; with the declaration alone the build
// still succeeds, but the group's tools are absent from the table. The registrars return nothing,
// so no result is checked between calls and each group adds its tools independently of the others'
// return.
void register_all_tools(ToolTable& table) {
    register_server_tools(table);
    register_activity_tools(table);
    register_env_tools(table);
    register_lease_tools(table);
    register_vault_tools(table);
    register_rules_tools(table);
    register_setup_tools(table);
    register_project_tools(table);
    register_request_tools(table);
    register_readiness_tools(table);
    register_agent_tools(table);
    register_vfs_tools(table);
    register_native_tools(table);
    register_daemon_tools(table);
    register_daemon_job_tools(table);
    register_direct_transfer_tools(table);
    register_fuse_read_tools(table);
    register_sync_tools(table);
    register_approval_tools(table);
}

} // namespace larkspan::mcp
