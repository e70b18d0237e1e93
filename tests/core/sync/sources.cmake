target_sources(zorvel_core_tests PRIVATE
    sync/records_test.cpp
    sync/lifecycle_test.cpp
    sync/localfs_runner_test.cpp
)
