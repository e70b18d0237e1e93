target_sources(zorvel_core PRIVATE
    src/git/runner.cpp
    src/git/hardening.cpp
    src/git/config_keys.cpp
    src/git/repo_boundary.cpp
    src/git/repo_info.cpp
    src/git/status_facts.cpp
    src/git/repo_files.cpp
    src/git/repo_config.cpp
    src/git/facts_by_commands.cpp
    src/git/freshness.cpp
    src/git/clone.cpp
    src/git/worktree.cpp
    src/git/worktree_repair.cpp
    src/git/repo_lock.cpp
    src/git/work_state.cpp
    src/git/unmerged_index.cpp
)
