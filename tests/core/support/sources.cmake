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

# A field list the writer cannot write faithfully, or one that leaves a member unsaid, does not
# compile, and says what to write instead; the fixture without a fault compiles.
set(fields_refusals ${CMAKE_CURRENT_SOURCE_DIR}/support/fields_refusals.cpp)
foreach(case IN ITEMS none enum_without_name record_without_writer record_list_without_writer
                     member_left_unsaid)
    add_test(NAME zorvel_core_fields_refusals.${case}
        COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX23_STANDARD_COMPILE_OPTION} -fsyntax-only
                -I${PROJECT_SOURCE_DIR}/libs/zorvel-core/include -DFIELDS_CASE_${case}
                ${fields_refusals})
endforeach()
set_tests_properties(zorvel_core_fields_refusals.enum_without_name PROPERTIES
    PASS_REGULAR_EXPRESSION "an enum member is written by its name")
set_tests_properties(zorvel_core_fields_refusals.record_without_writer
    zorvel_core_fields_refusals.record_list_without_writer PROPERTIES
    PASS_REGULAR_EXPRESSION "this member has no writer: a record member is written by `fields::nested")
set_tests_properties(zorvel_core_fields_refusals.member_left_unsaid PROPERTIES
    PASS_REGULAR_EXPRESSION "the list leaves a member unsaid")
