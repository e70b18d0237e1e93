target_sources(zorvel_core PRIVATE
    src/object_providers/credentials.cpp
    src/object_providers/doctor.cpp
)
# Endpoints are judged by the host libcurl's own URL parser finds: only its header is needed
# here, each program brings the library.
target_include_directories(zorvel_core PRIVATE
    $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
