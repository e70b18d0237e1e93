target_sources(zorvel_core_tests PRIVATE
    request/context_test.cpp
)
# Compiled alone, so the batches of the other tests stay as they are.
set_source_files_properties(request/context_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
