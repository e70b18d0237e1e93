target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp)
