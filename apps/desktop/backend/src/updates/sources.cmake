target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp
    ${CMAKE_CURRENT_LIST_DIR}/package_smoke.cpp
    ${CMAKE_CURRENT_LIST_DIR}/update_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/updater.cpp)
# Ed25519 and BLAKE2b-512 for update signatures.
target_link_libraries(${desktop_layer_target} PRIVATE OpenSSL::Crypto)
