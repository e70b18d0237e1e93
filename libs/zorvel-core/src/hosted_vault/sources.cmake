target_sources(zorvel_core PRIVATE
    src/hosted_vault/recipients.cpp
)
