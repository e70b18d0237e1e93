target_sources(zorvel_core_tests PRIVATE
    objects/store_test.cpp
    objects/parts_test.cpp
    objects/localfs_test.cpp)
