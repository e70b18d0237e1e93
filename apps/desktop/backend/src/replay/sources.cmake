target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replay_checks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replay_apply.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace_list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/workspace_path.cpp)
