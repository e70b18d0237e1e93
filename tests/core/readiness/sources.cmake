target_sources(zorvel_core_tests PRIVATE
    readiness/actions_test.cpp
    readiness/agent_test.cpp
    readiness/overview_test.cpp
    readiness/worktree_session_test.cpp
)
