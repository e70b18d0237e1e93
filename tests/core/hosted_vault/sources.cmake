target_sources(zorvel_core_tests PRIVATE
    hosted_vault/policy_test.cpp
)
