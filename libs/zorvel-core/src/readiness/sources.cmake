target_sources(zorvel_core PRIVATE
    src/readiness/actions.cpp
    src/readiness/agent.cpp
    src/readiness/health.cpp
    src/readiness/overview.cpp
)
