# The run command on this built tree, offline: nothing installed, configured or downloaded.
# Serial, so the start is timed on a machine that is not running the rest of the suite.
add_test(NAME mcp_run_script_offline
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_mcp_offline_test.sh
                 ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
set_tests_properties(mcp_run_script_offline PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)

# The setup steps' npm install keeps the working tree when the new one cannot be fetched.
add_test(NAME setup_npm_install_offline
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/npm_ci_offline_test.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(setup_npm_install_offline PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)

# The run command builds when something the server is built from changed, and only then.
add_test(NAME mcp_run_script_rebuild
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_mcp_rebuild_test.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(mcp_run_script_rebuild PROPERTIES TIMEOUT 120)

# The two commands of the README in either order and again after each other on one clone.
add_test(NAME mcp_run_script_order
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/script_order_test.sh ${PROJECT_SOURCE_DIR}
                 $<TARGET_FILE:larkspan-mcp> "${CMAKE_BUILD_TYPE}")
set_tests_properties(mcp_run_script_order PROPERTIES TIMEOUT 240)

# A root that is not a folder is refused at start by the server and the run command alike.
add_test(NAME mcp_root_refusal
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/root_refusal_test.sh
                 ${PROJECT_SOURCE_DIR} $<TARGET_FILE:larkspan-mcp>)
set_tests_properties(mcp_root_refusal PROPERTIES TIMEOUT 60)

# Without root and without sudo the setup says what to run as root and tries nothing.
add_test(NAME setup_without_root
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/setup_without_root_test.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(setup_without_root PROPERTIES TIMEOUT 60)
