target_sources(zorvel_core PRIVATE
    src/paths/paths.cpp
)
