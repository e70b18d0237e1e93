target_sources(zorvel_core PRIVATE
    src/records/record_file.cpp
    src/records/yaml_reader.cpp
)
