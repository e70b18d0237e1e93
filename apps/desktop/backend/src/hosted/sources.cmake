# Saved cloud access keeps its tokens in the Secret Service keychain.
pkg_check_modules(LARKSPAN_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/access_profiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hosted_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hosted_forms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/keychain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/record_schema.cpp)
target_link_libraries(${desktop_layer_target} PRIVATE PkgConfig::LARKSPAN_SECRET)
