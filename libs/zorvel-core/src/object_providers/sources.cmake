target_sources(zorvel_core PRIVATE
    src/object_providers/credentials.cpp
    src/object_providers/doctor.cpp
)
