target_sources(larkspan_mcp_tests PRIVATE state/state_file_test.cpp state/state_opens_test.cpp)
# Compiled alone, so the batches of the other tests stay as they are.
set_source_files_properties(state/state_opens_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
