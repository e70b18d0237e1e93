# Tests of the desktop's cloud access: guards, saved access, the hosted calls against the fake
# hosted service, the keychain under a real Secret Service, the real-window sign-in and the
# Vault Recipients panel.
target_sources(larkspan_desktop_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/access_profiles_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/guards_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hosted_calls_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vault_recipients_test.cpp)

# The keychain tests run on their own against a real Secret Service (keychain_test.sh).
add_executable(larkspan_desktop_keychain_tests ${CMAKE_CURRENT_LIST_DIR}/keychain_test.cpp)
target_link_libraries(larkspan_desktop_keychain_tests PRIVATE
    larkspan_desktop_backend larkspan_desktop_assets zorvel_test_support larkspan_warnings
    GTest::gtest GTest::gtest_main)
target_include_directories(larkspan_desktop_keychain_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/desktop)
add_test(NAME desktop_cloud_access_keychain
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/keychain_test.sh $<TARGET_FILE:larkspan_desktop_keychain_tests>)
set_tests_properties(desktop_cloud_access_keychain PROPERTIES TIMEOUT 90 SKIP_RETURN_CODE 77)

# Browser sign-in in the real window, against the fake hosted service and a real keychain.
if(TARGET larkspan-desktop AND LARKSPAN_DESKTOP_TEST_HOOKS)
    add_test(NAME desktop_cloud_access_sign_in_window
        COMMAND bash ${CMAKE_SOURCE_DIR}/tests/desktop/webdriver_test.sh $<TARGET_FILE:larkspan-desktop>
                ${CMAKE_CURRENT_LIST_DIR}/sign_in_window.mjs ${CMAKE_BINARY_DIR}/test-artifacts/desktop)
    set_tests_properties(desktop_cloud_access_sign_in_window PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77
        ENVIRONMENT "LARKSPAN_FAKE_HOSTED=$<TARGET_FILE:zorvel-fake-hosted>")
endif()

# The Vault Recipients panel in the real window: review, then approve, against the fake hosted
# service.
if(TARGET larkspan-desktop AND LARKSPAN_DESKTOP_TEST_HOOKS)
    add_test(NAME desktop_vault_recipients_window
        COMMAND bash ${CMAKE_SOURCE_DIR}/tests/desktop/webdriver_test.sh $<TARGET_FILE:larkspan-desktop>
                ${CMAKE_CURRENT_LIST_DIR}/vault_recipients_window.mjs ${CMAKE_BINARY_DIR}/test-artifacts/desktop)
    set_tests_properties(desktop_vault_recipients_window PROPERTIES TIMEOUT 150 SKIP_RETURN_CODE 77
        ENVIRONMENT "LARKSPAN_FAKE_HOSTED=$<TARGET_FILE:zorvel-fake-hosted>")
endif()
