target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/command_context.cpp
    ${CMAKE_CURRENT_LIST_DIR}/failure_reason.cpp
    ${CMAKE_CURRENT_LIST_DIR}/platform_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/record_reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/redaction.cpp
    ${CMAKE_CURRENT_LIST_DIR}/root.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transport_text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/urgency.cpp)
