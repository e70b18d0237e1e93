target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/app_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/assets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bundle_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plugins.cpp
    ${CMAKE_CURRENT_LIST_DIR}/release_preflight.cpp)
