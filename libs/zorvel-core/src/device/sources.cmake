target_sources(zorvel_core PRIVATE
    src/device/doctor.cpp
    src/device/registration.cpp
)
