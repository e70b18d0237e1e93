# Tests of the desktop's cloud sync commands.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/sync_provider_settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace_sync_test.cpp)

# The daemon's cloud sync stood in by a real Swift (s3api) server and the provider library,
# driven from the real window: settings, sync now, pull into an empty folder, a wrong secret.
if(TARGET larkspan-desktop AND TARGET zorvel_provider AND LARKSPAN_DESKTOP_TEST_HOOKS)
    add_executable(larkspan_sync_daemon_stub ${CMAKE_CURRENT_LIST_DIR}/sync_daemon_stub.cpp)
    target_link_libraries(larkspan_sync_daemon_stub PRIVATE
        zorvel_test_support zorvel_provider CURL::libcurl larkspan_warnings)
    add_test(NAME desktop_cloud_sync_window
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../webdriver_test.sh $<TARGET_FILE:larkspan-desktop>
                ${CMAKE_CURRENT_LIST_DIR}/cloud_sync_window.mjs
                ${CMAKE_BINARY_DIR}/test-artifacts/desktop)
    # Swift starts slowly on a loaded machine: the window session gets a longer limit.
    set_tests_properties(desktop_cloud_sync_window PROPERTIES TIMEOUT 250 SKIP_RETURN_CODE 77
        ENVIRONMENT "LARKSPAN_SYNC_DAEMON_STUB=$<TARGET_FILE:larkspan_sync_daemon_stub>;LARKSPAN_WINDOW_TIMEOUT=230")
endif()

# A slow daemon and a sync run long gone, as the tile, the panel and the tray read them.
if(TARGET larkspan-desktop AND LARKSPAN_DESKTOP_TEST_HOOKS)
    add_executable(larkspan_state_metadata_stub ${CMAKE_CURRENT_LIST_DIR}/state_metadata_stub.cpp)
    target_link_libraries(larkspan_state_metadata_stub PRIVATE zorvel_core larkspan_warnings)
    add_test(NAME desktop_sync_times_window
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../webdriver_test.sh $<TARGET_FILE:larkspan-desktop>
                ${CMAKE_CURRENT_LIST_DIR}/sync_times_window.mjs
                ${CMAKE_BINARY_DIR}/test-artifacts/desktop)
    set_tests_properties(desktop_sync_times_window PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77
        ENVIRONMENT "LARKSPAN_STATE_METADATA_STUB=$<TARGET_FILE:larkspan_state_metadata_stub>")
endif()
