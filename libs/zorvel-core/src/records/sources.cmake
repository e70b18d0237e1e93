target_sources(zorvel_core PRIVATE
    src/records/yaml_reader.cpp
)
