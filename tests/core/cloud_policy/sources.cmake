target_sources(zorvel_core_tests PRIVATE
    cloud_policy/metadata_test.cpp
    cloud_policy/status_test.cpp
    cloud_policy/repair_test.cpp
    cloud_policy/metadata_writer_test.cpp
)
