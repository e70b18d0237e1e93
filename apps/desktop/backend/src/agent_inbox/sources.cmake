target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/daemon_calls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/policy_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recipient_rows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reports.cpp)
