target_sources(zorvel_core_tests PRIVATE
    snapshot/create_test.cpp
    snapshot/store_test.cpp
)
