# Tests of the desktop's daemon jobs commands and the real-window test of their panels.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/cloud_events_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/job_row_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/provider_hydration_test.cpp)
