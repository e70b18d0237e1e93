target_sources(larkspan_mcp_tests PRIVATE vfs/vfs_tools_test.cpp)
