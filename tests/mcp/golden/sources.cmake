target_sources(larkspan_mcp_tests PRIVATE golden/golden_replies_test.cpp)
set_source_files_properties(golden/golden_replies_test.cpp PROPERTIES COMPILE_DEFINITIONS
    "LARKSPAN_TEST_DATA_DIR=\"${PROJECT_SOURCE_DIR}/tests/data\";LARKSPAN_FUZZ_CORPUS_DIR=\"${PROJECT_SOURCE_DIR}/tests/fuzz/corpus\"")
