target_sources(zorvel_core_tests PRIVATE
    sync/records_test.cpp
    sync/lifecycle_test.cpp
    sync/staging_test.cpp
    sync/parts_test.cpp
    sync/upload_sessions_test.cpp
    sync/readiness_test.cpp
    sync/localfs_runner_test.cpp
)
