target_sources(larkspan_mcp_tests PRIVATE sync/sync_tools_test.cpp)
