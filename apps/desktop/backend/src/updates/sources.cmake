target_sources(larkspan_desktop_backend PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp
    ${CMAKE_CURRENT_LIST_DIR}/package_smoke.cpp
    ${CMAKE_CURRENT_LIST_DIR}/update_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/updater.cpp)
# Ed25519 and BLAKE2b-512 for update signatures.
target_link_libraries(larkspan_desktop_backend PRIVATE OpenSSL::Crypto)
