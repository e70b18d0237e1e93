target_sources(zorvel_core_tests PRIVATE
    rules/glob_test.cpp
    rules/rules_test.cpp
    rules/default_rule_files_test.cpp
    rules/explain_test.cpp
    rules/rule_tables_test.cpp
    rules/doctor_test.cpp
    rules/outgoing_files_test.cpp
    rules/source_corpus_test.cpp
    rules/content_decoding_test.cpp
)
# The web UI's installed packages are one of the real trees the content screen is measured on.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/source_corpus_test.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS LARKSPAN_UI_DIR="${PROJECT_SOURCE_DIR}/apps/desktop/ui")
# The decoding table builds its archives and streams with the libraries the screen reads them with.
target_link_libraries(zorvel_core_tests PRIVATE
    ZLIB::ZLIB BZip2::BZip2 LibLZMA::LibLZMA)
