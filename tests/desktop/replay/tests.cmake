# Tests of the desktop's hosted workspace list and workspace replay.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/workspace_replay_test.cpp)
