target_sources(zorvel_core PRIVATE
    src/state/database.cpp
    src/state/failure_text.cpp
    src/state/schema_guard.cpp
    src/state/lease_clock.cpp
    src/state/short_changes.cpp
    src/state/statement.cpp
    src/state/transaction.cpp
    src/state/schema.cpp
    src/state/migrations.cpp
    src/state/local_state.cpp
    src/state/vouch.cpp
    src/state/events.cpp
    src/state/request_answers.cpp
    src/state/validators.cpp
    src/state/devices.cpp
    src/state/secret_leases.cpp
    src/state/vfs_hydration_leases.cpp
    src/state/vfs_availability_intents.cpp
    src/state/vfs_native_operations.cpp
    src/state/vfs_native_operations_json.cpp
    src/state/vfs_native_rules.cpp
    src/state/daemon_jobs.cpp
)
target_sources(zorvel_core PRIVATE
    src/state/projects.cpp
    src/state/index_doctor.cpp
)
