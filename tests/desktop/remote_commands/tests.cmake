# Tests of the desktop's remote commands and the real-window test of their panel.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/remote_commands_test.cpp)
