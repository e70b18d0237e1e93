# Tests of the desktop's env access commands, and their real-window test.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/env_setup_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/secret_leases_test.cpp)
