target_sources(zorvel_core PRIVATE
    src/daemon/endpoint.cpp
    src/daemon/client.cpp
    src/daemon/refused_reply.cpp
    src/daemon/reply_members.cpp
    src/daemon/reply_screen.cpp
    src/daemon/routes.cpp
)
# The client's requests go through libcurl, which each program brings (the server its
# loader, the desktop the library): only its header is needed here.
target_include_directories(zorvel_core PRIVATE
    $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
