target_sources(zorvel_core_tests PRIVATE
    snapshot/create_test.cpp
    snapshot/store_test.cpp
    snapshot/walk_test.cpp
    snapshot/reuse_test.cpp
)
