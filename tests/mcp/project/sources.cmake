target_sources(larkspan_mcp_tests PRIVATE
    project/project_tools_test.cpp
    project/repository_root_test.cpp
    project/state_access_test.cpp
    project/workspace_guard_test.cpp
)
