target_sources(zorvel_core_tests PRIVATE
    support/text_test.cpp
    support/visible_text_test.cpp
    support/net_test.cpp
    support/secret_text_test.cpp
    support/reply_screen_test.cpp
    support/path_screen_test.cpp
    support/fields_test.cpp
    support/json_test.cpp
    support/files_test.cpp
    support/record_places_test.cpp
    support/digest_test.cpp
    support/process_test.cpp
    support/sandbox_test.cpp
    support/yaml_test.cpp
    support/git_repo_test.cpp
    support/unreadable_file_test.cpp
)
