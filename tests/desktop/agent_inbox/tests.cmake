# Tests of the desktop's agent inbox commands.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/approvals_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fulfillment_reports_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fulfillment_test.cpp)
