target_sources(zorvel_core PRIVATE
    src/rules/glob.cpp
    src/rules/glob_parse.cpp
    src/rules/glob_set.cpp
    src/rules/rules.cpp
    src/rules/explain.cpp
    src/rules/rule_tables.cpp
    src/rules/walk.cpp
    src/rules/doctor.cpp
    src/rules/default_rule_files.cpp
)
