# Tests of the desktop's zorvelfs commands against a loopback fake daemon, and the panel's
# real-window test.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/linux_fuse_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/native_operations_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/preflight_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/read_hydration_test.cpp)
