# larkspan:// links handed over by a second start, in the real window.
if(TARGET larkspan-desktop AND LARKSPAN_DESKTOP_TEST_HOOKS)
    add_test(NAME desktop_deep_links_window
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/webdriver_test.sh $<TARGET_FILE:larkspan-desktop>
                ${CMAKE_CURRENT_LIST_DIR}/deep_links_window.mjs ${CMAKE_BINARY_DIR}/test-artifacts/desktop)
    set_tests_properties(desktop_deep_links_window PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77)
endif()
