target_sources(zorvel_core PRIVATE
    src/release/package_smoke.cpp
)
