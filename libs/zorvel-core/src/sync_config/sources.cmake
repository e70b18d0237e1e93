target_sources(zorvel_core PRIVATE
    src/sync_config/saved_credentials.cpp
    src/sync_config/sync_provider_config.cpp
)
