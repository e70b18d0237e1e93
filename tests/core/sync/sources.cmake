target_sources(zorvel_core_tests PRIVATE
    sync/localfs_runner_test.cpp
)
