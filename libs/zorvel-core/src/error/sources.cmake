target_sources(zorvel_core PRIVATE
    src/error/error.cpp
)
