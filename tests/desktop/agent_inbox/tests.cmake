# Tests of the desktop's agent inbox commands.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/approvals_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fulfillment_reports_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fulfillment_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/policy_check_test.cpp)

# The Agent Inbox in the real window, with larkspan-mcp as the agent and a fake daemon.
if(TARGET larkspan-desktop AND TARGET larkspan-mcp AND LARKSPAN_DESKTOP_TEST_HOOKS)
    add_test(NAME desktop_agent_inbox_window
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../webdriver_test.sh $<TARGET_FILE:larkspan-desktop>
                ${CMAKE_CURRENT_LIST_DIR}/agent_inbox_window.mjs
                ${CMAKE_BINARY_DIR}/test-artifacts/desktop)
    set_tests_properties(desktop_agent_inbox_window PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77
        ENVIRONMENT "LARKSPAN_MCP=$<TARGET_FILE:larkspan-mcp>")
endif()
