target_sources(zorvel_core_tests PRIVATE device/doctor_test.cpp device/registration_test.cpp)
