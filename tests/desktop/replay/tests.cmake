# Tests of the desktop's hosted workspace list and workspace replay.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/workspace_replay_test.cpp)

# Workspace discovery, preview, apply and hydration in the real window against the fake hosted
# service and a loopback daemon fake.
if(TARGET larkspan-desktop AND LARKSPAN_DESKTOP_TEST_HOOKS)
    add_test(NAME desktop_replay_window
        COMMAND bash ${CMAKE_SOURCE_DIR}/tests/desktop/webdriver_test.sh $<TARGET_FILE:larkspan-desktop>
                ${CMAKE_CURRENT_LIST_DIR}/replay_window.mjs ${CMAKE_BINARY_DIR}/test-artifacts/desktop)
    set_tests_properties(desktop_replay_window PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77
        ENVIRONMENT "LARKSPAN_FAKE_HOSTED=$<TARGET_FILE:zorvel-fake-hosted>;LARKSPAN_MCP=$<TARGET_FILE:larkspan-mcp>")
endif()
