# Tests of the desktop's setup commands and the Machine Bootstrap real-window test.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/bootstrap_command_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bootstrap_review_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setup_review_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bootstrap_jobs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setup_commands_test.cpp)

# The setup panels in the real window, with fake tools on PATH and a fake daemon.
if(TARGET larkspan-desktop AND LARKSPAN_DESKTOP_TEST_HOOKS)
    add_test(NAME desktop_setup_window
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/webdriver_test.sh $<TARGET_FILE:larkspan-desktop>
                ${CMAKE_CURRENT_LIST_DIR}/setup_window.mjs ${CMAKE_BINARY_DIR}/test-artifacts/desktop)
    set_tests_properties(desktop_setup_window PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77)
endif()
