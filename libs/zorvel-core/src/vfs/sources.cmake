target_sources(zorvel_core PRIVATE
    src/vfs/hydration_plans.cpp
    src/vfs/lfs_pointer.cpp
    src/vfs/local_hydration.cpp
    src/vfs/manifest_index.cpp
    src/vfs/manifest_index_file.cpp
    src/vfs/manifest_quick_reader.cpp
    src/vfs/native_adapter_kind.cpp
    src/vfs/native_preflight.cpp
    src/vfs/native_planning.cpp
    src/vfs/linux_fuse3_plan.cpp
    src/vfs/macos_file_provider_plan.cpp
    src/vfs/windows_cloud_files_repair.cpp
    src/vfs/placeholder_manifests.cpp
    src/vfs/placeholder_manifest_writer.cpp
    src/vfs/real_directory_provider.cpp
    src/vfs/virtual_paths.cpp
)
