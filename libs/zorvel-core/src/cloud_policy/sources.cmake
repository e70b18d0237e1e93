target_sources(zorvel_core PRIVATE
    src/cloud_policy/metadata.cpp
    src/cloud_policy/status.cpp
    src/cloud_policy/repair.cpp
    src/cloud_policy/metadata_writer.cpp
)
