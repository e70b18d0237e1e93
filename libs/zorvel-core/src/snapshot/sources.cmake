target_sources(zorvel_core PRIVATE
    src/snapshot/create.cpp
    src/snapshot/file_read.cpp
    src/snapshot/lfs_mark.cpp
    src/snapshot/spool.cpp
    src/snapshot/stamps_file.cpp
    src/snapshot/store.cpp
    src/snapshot/walk.cpp
)
