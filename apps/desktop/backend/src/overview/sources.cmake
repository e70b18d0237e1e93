target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/overview.cpp
    ${CMAKE_CURRENT_LIST_DIR}/overview_bootstrap_history.cpp
    ${CMAKE_CURRENT_LIST_DIR}/overview_daemon.cpp
    ${CMAKE_CURRENT_LIST_DIR}/overview_rows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/overview_vault_history.cpp
    ${CMAKE_CURRENT_LIST_DIR}/project_list.cpp)
