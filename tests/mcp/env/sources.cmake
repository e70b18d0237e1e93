target_sources(larkspan_mcp_tests PRIVATE env/env_tools_test.cpp)
