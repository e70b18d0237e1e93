# Tests of the desktop's setup commands and the Machine Bootstrap real-window test.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/bootstrap_command_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bootstrap_review_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setup_review_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bootstrap_jobs_test.cpp)
