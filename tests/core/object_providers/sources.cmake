target_sources(zorvel_core_tests PRIVATE
    object_providers/credentials_test.cpp
    object_providers/doctor_test.cpp)
