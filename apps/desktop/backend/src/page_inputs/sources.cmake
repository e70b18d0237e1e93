target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/guards.cpp
    ${CMAKE_CURRENT_LIST_DIR}/input_checks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/url.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace_project.cpp)
