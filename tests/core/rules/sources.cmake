target_sources(zorvel_core_tests PRIVATE
    rules/glob_test.cpp
    rules/rules_test.cpp
    rules/default_rule_files_test.cpp
    rules/explain_test.cpp
    rules/rule_tables_test.cpp
    rules/doctor_test.cpp
    rules/outgoing_files_test.cpp
)
