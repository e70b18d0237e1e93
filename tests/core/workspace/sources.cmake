target_sources(zorvel_core_tests PRIVATE
    workspace/manifest_test.cpp
    workspace/remote_test.cpp
    workspace/manifest_writers_test.cpp
    workspace/hydration_test.cpp
    workspace/status_test.cpp
    workspace/rules_doctor_facts_test.cpp
    workspace/hydration_requests_test.cpp
)
