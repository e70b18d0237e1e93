target_sources(zorvel_core_tests PRIVATE paths/names_test.cpp paths/paths_test.cpp paths/resolve_test.cpp)
