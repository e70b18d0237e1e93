target_sources(larkspan_mcp_tests PRIVATE
    requests/request_tools_test.cpp
    requests/canary_sweep_test.cpp
    requests/planted_answers_test.cpp
    requests/forged_state_test.cpp
)
