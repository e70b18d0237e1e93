target_sources(zorvel_core_tests PRIVATE error/error_test.cpp)
