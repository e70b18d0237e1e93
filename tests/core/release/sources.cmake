target_sources(zorvel_core_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/package_smoke_test.cpp
)
