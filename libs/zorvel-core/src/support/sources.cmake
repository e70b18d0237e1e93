target_sources(zorvel_core PRIVATE
    src/support/text.cpp
    src/support/clock.cpp
    src/support/net.cpp
    src/support/path_screen.cpp
    src/support/secret_text.cpp
    src/support/reply_screen.cpp
    src/support/json.cpp
    src/support/files.cpp
    src/support/digest.cpp
    src/support/budget.cpp
    src/support/process.cpp
    src/support/process_life.cpp
    src/support/sandbox.cpp
    src/support/yaml.cpp
    src/support/parallel.cpp
    src/support/folder_walk.cpp
)
