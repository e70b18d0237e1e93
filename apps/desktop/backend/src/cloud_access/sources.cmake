target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hosted_records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/orgs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sessions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sign_in.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vault_recipient_records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vault_recipients.cpp)
