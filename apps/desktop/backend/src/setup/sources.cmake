target_sources(${desktop_layer_target} PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/bootstrap_command.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bootstrap_jobs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bootstrap_review.cpp
    ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/setup_review.cpp)
