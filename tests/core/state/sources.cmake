target_sources(zorvel_core_tests PRIVATE
    state/sqlite_cli.cpp
    state/local_state_test.cpp
    state/transaction_test.cpp
    state/events_test.cpp
    state/schema_test.cpp
    state/validators_test.cpp
    state/devices_test.cpp
    state/secret_leases_test.cpp
    state/lease_clock_test.cpp
    state/schema_guard_test.cpp
    state/failure_text_test.cpp
    state/worktree_sessions_test.cpp
    state/daemon_jobs_test.cpp
    state/projects_test.cpp
    state/vfs_availability_intents_test.cpp
    state/vfs_native_operations_test.cpp
)
