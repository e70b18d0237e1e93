# Tests of the desktop's cloud access: guards, saved access, the hosted calls against the fake
# hosted service, the keychain under a real Secret Service, and the real-window sign-in.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/access_profiles_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/guards_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hosted_calls_test.cpp)
