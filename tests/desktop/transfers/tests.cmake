# Tests of the desktop's transfers commands and the real-window test of their panel.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/transfers_test.cpp)

# The Transfers panel in the real window against a loopback fake daemon.
if(TARGET larkspan-desktop AND LARKSPAN_DESKTOP_TEST_HOOKS)
    add_test(NAME desktop_transfers_window
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../webdriver_test.sh $<TARGET_FILE:larkspan-desktop>
                ${CMAKE_CURRENT_LIST_DIR}/transfers_window.mjs
                ${CMAKE_BINARY_DIR}/test-artifacts/desktop)
    set_tests_properties(desktop_transfers_window PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77)
endif()
