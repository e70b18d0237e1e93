target_sources(larkspan_mcp_tests PRIVATE
    daemon/cloud_event_tools_test.cpp
    daemon/daemon_backed_tools_test.cpp
    daemon/daemon_client_test.cpp
    daemon/daemon_screening_test.cpp
    daemon/hostile_replies_test.cpp
)
