# Tests of the desktop's updates commands: add sources with
# target_sources(larkspan_desktop_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/...) and window tests here.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/updater_test.cpp)
