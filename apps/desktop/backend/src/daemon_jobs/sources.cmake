target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/cloud_events.cpp
    ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/job_row.cpp
    ${CMAKE_CURRENT_LIST_DIR}/provider_hydration.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reply_reader.cpp)
