target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/cli_tool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/crash_hook.cpp
    ${CMAKE_CURRENT_LIST_DIR}/notifications.cpp
    ${CMAKE_CURRENT_LIST_DIR}/telemetry_export.cpp
    ${CMAKE_CURRENT_LIST_DIR}/telemetry_store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tray_status.cpp)
