target_sources(larkspan_mcp_tests PRIVATE
    daemon/cloud_event_tools_test.cpp
    daemon/daemon_backed_tools_test.cpp
    daemon/daemon_client_test.cpp
    daemon/daemon_screening_test.cpp
    daemon/hostile_replies_test.cpp
    daemon/missing_record_test.cpp
)
# Compiled alone, so the batches of the sources above stay as they were.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/missing_record_test.cpp
             TARGET_DIRECTORY larkspan_mcp_tests PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
