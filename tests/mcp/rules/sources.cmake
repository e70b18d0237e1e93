target_sources(larkspan_mcp_tests PRIVATE
    rules/rules_tools_test.cpp
    rules/credential_files_test.cpp
)
