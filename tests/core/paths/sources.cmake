target_sources(zorvel_core_tests PRIVATE paths/paths_test.cpp paths/resolve_test.cpp)
