target_sources(zorvel_core_tests PRIVATE
    daemon/client_test.cpp
    daemon/endpoint_test.cpp
    daemon/missing_record_test.cpp
    daemon/reply_members_test.cpp
    daemon/reply_screen_test.cpp
)
# Compiled alone, so the batches of the sources above stay as they were.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/missing_record_test.cpp
             TARGET_DIRECTORY zorvel_core_tests PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
