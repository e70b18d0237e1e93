target_sources(zorvel_core_tests PRIVATE
    daemon/client_test.cpp
    daemon/endpoint_test.cpp
    daemon/reply_members_test.cpp
    daemon/reply_screen_test.cpp
)
