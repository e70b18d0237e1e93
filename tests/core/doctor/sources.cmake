target_sources(zorvel_core_tests PRIVATE
    doctor/workspace_doctor_test.cpp)
