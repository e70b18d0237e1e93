target_sources(zorvel_core PRIVATE
    src/doctor/workspace_doctor.cpp)
