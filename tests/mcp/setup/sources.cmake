target_sources(larkspan_mcp_tests PRIVATE setup/first_contact_test.cpp setup/real_manifests_test.cpp
    setup/setup_tools_test.cpp)
