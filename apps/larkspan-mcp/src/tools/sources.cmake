# One source per tool group; each defines register_<group>_tools (see tool_table.hpp).
target_sources(larkspan_mcp_lib PRIVATE
    src/tools/activity_tools.cpp
    src/tools/agent_tools.cpp
    src/tools/approval_tools.cpp
    src/tools/all_tools.cpp
    src/tools/daemon_job_tools.cpp
    src/tools/daemon_tools.cpp
    src/tools/direct_transfer_tools.cpp
    src/tools/env_tools.cpp
    src/tools/fuse_read_tools.cpp
    src/tools/lease_tools.cpp
    src/tools/project_tools.cpp
    src/tools/request_tools.cpp
    src/tools/readiness_tools.cpp
    src/tools/rules_tools.cpp
    src/tools/server_tools.cpp
    src/tools/vault_tools.cpp
    src/tools/vfs_tools.cpp
    src/tools/native_tools.cpp
    src/tools/setup_tools.cpp
    src/tools/sync_tools.cpp
)
