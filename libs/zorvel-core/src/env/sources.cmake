target_sources(zorvel_core PRIVATE
    src/env/actions.cpp
    src/env/check.cpp
    src/env/contract.cpp
    src/env/explain.cpp
    src/env/names.cpp
    src/env/overview.cpp
    src/env/providers.cpp
)
