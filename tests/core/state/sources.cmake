target_sources(zorvel_core_tests PRIVATE
    state/sqlite_cli.cpp
    state/local_state_test.cpp
    state/transaction_test.cpp
    state/events_test.cpp
)
