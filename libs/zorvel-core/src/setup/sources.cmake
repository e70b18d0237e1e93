target_sources(zorvel_core PRIVATE
    src/setup/bootstrap.cpp
    src/setup/json_detail.cpp
    src/setup/overview.cpp
    src/setup/package_manager.cpp
    src/setup/plan.cpp
    src/setup/repair_actions.cpp
    src/setup/report.cpp
    src/setup/text_detail.cpp
    src/setup/toml_detail.cpp
    src/setup/tool_checks.cpp
    src/setup/tool_names.cpp
    src/setup/tool_specs.cpp
    src/setup/version_requirements.cpp
)
