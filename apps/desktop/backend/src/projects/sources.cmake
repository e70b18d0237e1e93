target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/indexing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inputs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registration.cpp
    ${CMAKE_CURRENT_LIST_DIR}/daemon_reply.cpp
    ${CMAKE_CURRENT_LIST_DIR}/daemon_views.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hydration.cpp)
