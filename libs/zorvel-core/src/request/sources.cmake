target_sources(zorvel_core PRIVATE
    src/request/context.cpp
)
