target_sources(zorvel_core PRIVATE
    src/workspace/manifest.cpp
    src/workspace/remote.cpp
    src/workspace/manifest_writers.cpp
    src/workspace/hydration.cpp
    src/workspace/bulk_hydration.cpp
    src/workspace/status.cpp
    src/workspace/hydration_requests.cpp
    src/workspace/index.cpp
    src/workspace/indexed_projects.cpp
)
