# Tests of the desktop's device enrolment: the commands against the fake hosted service, and
# the Device Join panel in the real window.
target_sources(larkspan_desktop_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/enrollment_test.cpp)
