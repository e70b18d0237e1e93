target_sources(zorvel_core_tests PRIVATE
    vfs/placeholder_manifests_test.cpp
    vfs/manifest_index_test.cpp
    vfs/placeholder_index_file_test.cpp
    vfs/placeholder_manifest_writer_test.cpp
    vfs/provider_test.cpp
    vfs/lfs_pointer_test.cpp
    vfs/hydration_leases_test.cpp
    vfs/local_hydration_test.cpp
    vfs/native_adapters_test.cpp
    vfs/linux_fuse3_plan_test.cpp
    vfs/windows_cloud_files_repair_test.cpp
    vfs/macos_file_provider_plan_test.cpp)
