# Tests of the desktop's transfers commands and the real-window test of their panel.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/transfers_test.cpp)
