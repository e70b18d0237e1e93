target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/enrollment.cpp
    ${CMAKE_CURRENT_LIST_DIR}/enrollment_records.cpp)
