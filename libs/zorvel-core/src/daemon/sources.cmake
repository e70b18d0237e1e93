target_sources(zorvel_core PRIVATE
    src/daemon/endpoint.cpp
)
