target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sync_provider_settings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace_sync.cpp)
