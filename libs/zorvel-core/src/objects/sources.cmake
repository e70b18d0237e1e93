target_sources(zorvel_core PRIVATE
    src/objects/file_io_detail.cpp
    src/objects/store.cpp
    src/objects/parts.cpp
    src/objects/restore_target.cpp
    src/objects/localfs.cpp
)
