target_sources(zorvel_core_tests PRIVATE
    activity/event_catalog_test.cpp
    activity/feed_test.cpp
    activity/audit_test.cpp
    activity/request_metadata_test.cpp
    activity/request_inbox_test.cpp
    activity/agent_inbox_test.cpp
    activity/daemon_job_summary_test.cpp
    activity/git_prefetch_test.cpp
    activity/sync_now_status_test.cpp
)
