target_sources(zorvel_core_tests PRIVATE
    hosted_vault/policy_test.cpp
    hosted_vault/recipients_test.cpp
    hosted_vault/recipients_file_test.cpp
    hosted_vault/recipients_text_test.cpp
)
