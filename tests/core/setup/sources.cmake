target_sources(zorvel_core_tests PRIVATE
    setup/child_environment_test.cpp
    setup/corepack_cache_test.cpp
    setup/detect_test.cpp
    setup/ecosystem_files_test.cpp
    setup/mise_files_test.cpp
    setup/package_manager_test.cpp
    setup/pin_test.cpp
    setup/plans_test.cpp
    setup/real_manifests_test.cpp
    setup/repair_actions_test.cpp
    setup/rust_toolchain_test.cpp
    setup/tool_checks_test.cpp
    setup/verify_test.cpp
    setup/version_cache_test.cpp
    setup/version_probe_test.cpp
    setup/version_requirements_test.cpp
)
