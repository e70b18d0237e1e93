target_sources(zorvel_core PRIVATE
    src/readiness/actions.cpp
    src/readiness/agent.cpp
    src/readiness/approval_decisions.cpp
    src/readiness/health.cpp
    src/readiness/overview.cpp
    src/readiness/worktree_records.cpp
    src/readiness/worktree_session.cpp
)
