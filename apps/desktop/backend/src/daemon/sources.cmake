target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/daemon_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/daemon_endpoint.cpp
    ${CMAKE_CURRENT_LIST_DIR}/daemon_event_subscription.cpp
    ${CMAKE_CURRENT_LIST_DIR}/daemon_events.cpp
    ${CMAKE_CURRENT_LIST_DIR}/daemon_requests.cpp)
