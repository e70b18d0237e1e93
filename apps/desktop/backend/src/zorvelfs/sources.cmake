target_sources(larkspan_desktop_backend PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/daemon_call.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inputs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux_fuse_checks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux_fuse_consume.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux_fuse_mounts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux_fuse_read_hydration.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux_fuse_records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/macos_domains.cpp
    ${CMAKE_CURRENT_LIST_DIR}/macos_file_provider.cpp
    ${CMAKE_CURRENT_LIST_DIR}/macos_records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/native_operations.cpp
    ${CMAKE_CURRENT_LIST_DIR}/native_records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/preflight.cpp
    ${CMAKE_CURRENT_LIST_DIR}/provider_hydration_job.cpp
    ${CMAKE_CURRENT_LIST_DIR}/record_view.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_checks.cpp)
