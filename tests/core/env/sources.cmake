target_sources(zorvel_core_tests PRIVATE
    env/actions_test.cpp
    env/check_test.cpp
    env/contract_test.cpp
    env/explain_test.cpp
    env/names_test.cpp
    env/overview_test.cpp
)
