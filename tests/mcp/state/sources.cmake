target_sources(larkspan_mcp_tests PRIVATE
    state/state_file_test.cpp state/state_opens_test.cpp state/every_tool_opens_test.cpp)
# Compiled alone, so the batches of the other tests stay as they are.
set_source_files_properties(state/state_opens_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
set_source_files_properties(state/every_tool_opens_test.cpp PROPERTIES
    SKIP_UNITY_BUILD_INCLUSION ON
    COMPILE_DEFINITIONS "LARKSPAN_FUZZ_CORPUS_DIR=\"${PROJECT_SOURCE_DIR}/tests/fuzz/corpus\"")
