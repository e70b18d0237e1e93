# Tests of the desktop's zorvelfs commands against a loopback fake daemon, and the panel's
# real-window test.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/inputs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux_fuse_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/macos_file_provider_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/native_operations_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/preflight_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/read_hydration_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/record_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows_cloud_files_test.cpp)
# The table reader is private to the backend; its test reads the header from the sources.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/record_table_test.cpp PROPERTIES
    INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/apps/desktop/backend/src)

# The panel in the real window against the fake daemon defined in the script.
if(TARGET larkspan-desktop AND LARKSPAN_DESKTOP_TEST_HOOKS)
    add_test(NAME desktop_zorvelfs_window
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../webdriver_test.sh $<TARGET_FILE:larkspan-desktop>
                ${CMAKE_CURRENT_LIST_DIR}/zorvelfs_window.mjs
                ${CMAKE_BINARY_DIR}/test-artifacts/desktop)
    set_tests_properties(desktop_zorvelfs_window PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77)
endif()
