target_sources(zorvel_core_tests PRIVATE
    readiness/overview_test.cpp
)
