# Tests of the desktop's projects commands.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/input_checks_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registration_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/daemon_views_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hydration_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/commands_test.cpp)

# The Projects panel in the real window, with real repositories, bare remotes and a fake daemon.
if(TARGET larkspan-desktop AND TARGET larkspan-mcp AND LARKSPAN_DESKTOP_TEST_HOOKS)
    add_test(NAME desktop_projects_window
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../webdriver_test.sh $<TARGET_FILE:larkspan-desktop>
                ${CMAKE_CURRENT_LIST_DIR}/projects_window.mjs
                ${CMAKE_BINARY_DIR}/test-artifacts/desktop)
    set_tests_properties(desktop_projects_window PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77
        ENVIRONMENT "LARKSPAN_MCP=$<TARGET_FILE:larkspan-mcp>")
endif()
