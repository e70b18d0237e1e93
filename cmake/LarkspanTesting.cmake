# How a GoogleTest program joins the suite: as a few ctest entries, each running one shard of
# its cases in one process. A process per case cost more than most cases do (the program's
# start, its fixtures' set-up); gtest deals the cases out to the shards in turn, so slow ones
# spread, and a failing case is named in its shard's output.
#   larkspan_add_gtest_shards(<target> SHARDS <n> [TIMEOUT <seconds>] [ENVIRONMENT <list>])
function(larkspan_add_gtest_shards target)
    cmake_parse_arguments(arg "" "SHARDS;TIMEOUT" "ENVIRONMENT" ${ARGN})
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 900)
    endif()
    math(EXPR last "${arg_SHARDS} - 1")
    foreach(index RANGE ${last})
        set(name ${target}.shard_${index})
        add_test(NAME ${name} COMMAND ${target} --gtest_color=no)
        set_tests_properties(${name} PROPERTIES
            TIMEOUT ${arg_TIMEOUT}
            # Larger programs' shards first, so the long ones do not start last.
            COST ${arg_SHARDS}
            ENVIRONMENT "GTEST_TOTAL_SHARDS=${arg_SHARDS};GTEST_SHARD_INDEX=${index};${arg_ENVIRONMENT}")
    endforeach()
endfunction()
