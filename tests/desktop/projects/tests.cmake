# Tests of the desktop's projects commands.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/input_checks_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registration_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/daemon_views_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hydration_test.cpp)
