target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/bridge.cpp
    ${CMAKE_CURRENT_LIST_DIR}/command_guard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/commands.cpp)
