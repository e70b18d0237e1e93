target_sources(zorvel_core_tests PRIVATE support/text_test.cpp)
