target_sources(zorvel_core_tests PRIVATE
    sync_config/sync_provider_config_test.cpp
)
