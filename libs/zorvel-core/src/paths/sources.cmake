target_sources(zorvel_core PRIVATE
    src/paths/names.cpp
    src/paths/paths.cpp
    src/paths/resolve.cpp
    src/paths/typed_root.cpp
)
