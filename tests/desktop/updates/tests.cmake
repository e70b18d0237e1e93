# Tests of the desktop's updates commands: add sources with
# target_sources(larkspan_desktop_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/...) and window tests here.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/updater_test.cpp)

# The Debian package of the desktop, built with dpkg-deb from this build tree.
if(TARGET larkspan-desktop AND TARGET larkspan-mcp)
    add_test(NAME desktop_deb_package
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package_deb_test.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    set_tests_properties(desktop_deb_package PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()

# The update and release panels in the real window, against a loopback signed release feed.
if(TARGET larkspan-desktop AND LARKSPAN_DESKTOP_TEST_HOOKS)
    add_test(NAME desktop_update_window
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/webdriver_test.sh $<TARGET_FILE:larkspan-desktop>
                ${CMAKE_CURRENT_LIST_DIR}/update_window.mjs ${CMAKE_BINARY_DIR}/test-artifacts/desktop)
    set_tests_properties(desktop_update_window PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77)
endif()
