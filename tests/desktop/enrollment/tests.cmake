# Tests of the desktop's device enrolment: the commands against the fake hosted service, and
# the Device Join panel in the real window.
target_sources(larkspan_desktop_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/enrollment_test.cpp)

# The Device Join panel in the real window, against the fake hosted service.
if(TARGET larkspan-desktop AND LARKSPAN_DESKTOP_TEST_HOOKS)
    add_test(NAME desktop_device_join_window
        COMMAND bash ${CMAKE_SOURCE_DIR}/tests/desktop/webdriver_test.sh $<TARGET_FILE:larkspan-desktop>
                ${CMAKE_CURRENT_LIST_DIR}/device_join_window.mjs ${CMAKE_BINARY_DIR}/test-artifacts/desktop)
    set_tests_properties(desktop_device_join_window PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77
        ENVIRONMENT "LARKSPAN_FAKE_HOSTED=$<TARGET_FILE:zorvel-fake-hosted>")
endif()
