# Tests of the desktop's daemon jobs commands and the real-window test of their panels.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/cloud_events_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/job_row_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/provider_hydration_test.cpp)

# The Daemon Jobs and Cloud Activity panels in the real window against a loopback fake daemon.
if(TARGET larkspan-desktop AND LARKSPAN_DESKTOP_TEST_HOOKS)
    add_test(NAME desktop_daemon_jobs_window
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../webdriver_test.sh $<TARGET_FILE:larkspan-desktop>
                ${CMAKE_CURRENT_LIST_DIR}/daemon_jobs_window.mjs
                ${CMAKE_BINARY_DIR}/test-artifacts/desktop)
    set_tests_properties(desktop_daemon_jobs_window PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77)
endif()
