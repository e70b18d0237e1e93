target_sources(zorvel_core_tests PRIVATE daemon/endpoint_test.cpp)
