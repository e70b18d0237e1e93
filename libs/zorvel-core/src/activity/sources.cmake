target_sources(zorvel_core PRIVATE
    src/activity/event_catalog.cpp
    src/activity/feed.cpp
    src/activity/detail_rules.cpp
    src/activity/audit.cpp
    src/activity/audit_json.cpp
    src/activity/audit_prune.cpp
    src/activity/request_metadata.cpp
    src/activity/request_decisions.cpp
    src/activity/request_inbox.cpp
    src/activity/request_inbox_json.cpp
    src/activity/request_lookups.cpp
    src/activity/agent_inbox.cpp
    src/activity/daemon_job_summary.cpp
    src/activity/git_prefetch.cpp
    src/activity/sync_now_status.cpp
)
