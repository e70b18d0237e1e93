target_sources(zorvel_core_tests PRIVATE
    git/repo_info_test.cpp
    git/facts_test.cpp
    git/freshness_test.cpp
    git/clone_test.cpp
    git/worktree_test.cpp
    git/hostile_repo_test.cpp
    git/work_state_test.cpp
    git/config_keys_test.cpp
    git/hardening_test.cpp
    git/child_sandbox_test.cpp
    git/unmerged_index_test.cpp
)
