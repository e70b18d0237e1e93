# Tests of the desktop's env access commands, and their real-window test.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/env_setup_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/secret_leases_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace_project_test.cpp)
if(TARGET larkspan-desktop AND TARGET larkspan-mcp AND LARKSPAN_DESKTOP_TEST_HOOKS)
    add_test(NAME desktop_env_access_window
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../webdriver_test.sh $<TARGET_FILE:larkspan-desktop>
                ${CMAKE_CURRENT_LIST_DIR}/env_access_window.mjs
                ${CMAKE_BINARY_DIR}/test-artifacts/desktop)
    set_tests_properties(desktop_env_access_window PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77
        ENVIRONMENT "LARKSPAN_MCP=$<TARGET_FILE:larkspan-mcp>")
endif()
