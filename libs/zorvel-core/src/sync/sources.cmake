target_sources(zorvel_core PRIVATE
    src/sync/records.cpp
    src/sync/claims.cpp
    src/sync/lifecycle.cpp
    src/sync/staging.cpp
    src/sync/parts.cpp
    src/sync/upload_sessions.cpp
    src/sync/readiness.cpp
    src/sync/localfs_runner.cpp
    src/sync/localfs_uploads.cpp
)
