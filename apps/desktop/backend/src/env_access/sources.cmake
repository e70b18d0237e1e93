target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/env_setup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/secret_leases.cpp)
