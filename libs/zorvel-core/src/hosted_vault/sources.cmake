target_sources(zorvel_core PRIVATE
    src/hosted_vault/policy_file.cpp
    src/hosted_vault/policy_check.cpp
)
