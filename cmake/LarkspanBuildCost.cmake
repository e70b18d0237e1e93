# What keeps a build cheap: the common headers compiled once per tree (precompiled headers,
# reused by every C++ target), the server's and the desktop's libraries and the test programs compiled a batch
# of sources at a time (a unity build), the test programs' own sources compiled without
# optimisation (they drive the optimised libraries and programs, which are what ships), and,
# when asked, a compiler cache.
option(LARKSPAN_PCH "Compile the common headers once and reuse them in every target" ON)
option(LARKSPAN_UNITY "Compile the server's and the desktop's libraries and the test programs in batches of sources" ON)
# Most of a batch's cost is the code of the templates and inline functions its sources use,
# compiled again in every batch that uses them: batches of 32 take about half the CPU of
# batches of 8, and a batch still fits in well under 2 GB.
set(LARKSPAN_UNITY_BATCH 32 CACHE STRING "Sources per batch in the server's and the desktop's libraries and the test programs")
option(LARKSPAN_CCACHE "Compile through ccache" OFF)
option(LARKSPAN_OPTIMISE_TESTS "Optimise the test programs' own sources as the libraries are" OFF)

if(LARKSPAN_CCACHE)
    find_program(LARKSPAN_CCACHE_PROGRAM ccache REQUIRED)
    find_program(LARKSPAN_ENV_PROGRAM env REQUIRED)
    # Paths under the clone are hashed relative to it, so a clone at another path can hit the
    # same entries (where its precompiled headers come out the same); precompiled headers are
    # cached only with these two sloppiness keys. Debug information
    # (the sanitized tree's line tables) names the folder it was compiled in, which ccache
    # then hashes: the clone's path is mapped to `.` in it, and the folder is left out of the
    # hash (a debugger finds the sources from the clone's root). `__FILE__` (in every
    # GoogleTest assertion) would still carry the clone's path into the test programs'
    # objects, so the map covers macros too: a failure names its file from the clone's root.
    set(launcher ${LARKSPAN_ENV_PROGRAM} CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
                 CCACHE_SLOPPINESS=pch_defines,time_macros ${LARKSPAN_CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
endif()

# The fuzz build (clang, some sources without inlining, coverage everywhere) keeps its flags.
if(LARKSPAN_BUILD_FUZZ)
    set(LARKSPAN_PCH OFF)
    set(LARKSPAN_UNITY OFF)
    set(LARKSPAN_OPTIMISE_TESTS ON)
endif()
set(larkspan_test_options "")
if(NOT LARKSPAN_OPTIMISE_TESTS)
    set(larkspan_test_options -O0)
endif()

# g++ 12 keeps no `#pragma GCC diagnostic` in a precompiled header, so the three warnings
# libstdc++'s string code silences for itself (they report bounds that cannot be crossed, on
# every `std::string + "..."`) would fire: where the headers are reused, g++ 12 leaves them off.
# The headers are compiled with `-pthread` (which defines `_REENTRANT`), as the desktop's
# libraries ask, so one set serves every target; a target whose flags still differ is told
# so and compiles without them.
set(larkspan_pch_options -pthread -Wno-error=invalid-pch)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND larkspan_pch_options -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()

# The two precompiled header sets, each compiled once in a target of its own with the options
# of the targets that reuse it: the common set for the libraries and programs, the tests' set
# (with GoogleTest, unoptimised like them) for everything under tests/. A target whose flags
# differ compiles its sources the ordinary way: slower, never wrong.
set(larkspan_pch_dir ${CMAKE_CURRENT_LIST_DIR}/pch)
if(LARKSPAN_PCH)
    add_library(larkspan_pch_common OBJECT ${larkspan_pch_dir}/source.cpp)
    target_precompile_headers(larkspan_pch_common PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:${larkspan_pch_dir}/common.hpp>)
    target_link_libraries(larkspan_pch_common PRIVATE larkspan_settings larkspan_warnings
                                                      nlohmann_json::nlohmann_json)
    target_compile_options(larkspan_pch_common PRIVATE ${larkspan_pch_options})
    # The library's checked form (see zorvel/support/nlohmann.hpp), as every source sees it.
    set(larkspan_pch_includes ${PROJECT_SOURCE_DIR}/libs/zorvel-core/include)
    target_include_directories(larkspan_pch_common PRIVATE ${larkspan_pch_includes})
    if(TARGET GTest::gtest)
        add_library(larkspan_pch_tests OBJECT ${larkspan_pch_dir}/source.cpp)
        target_precompile_headers(larkspan_pch_tests PRIVATE
            $<$<COMPILE_LANGUAGE:CXX>:${larkspan_pch_dir}/tests.hpp>)
        target_link_libraries(larkspan_pch_tests PRIVATE larkspan_settings larkspan_warnings
                                                         nlohmann_json::nlohmann_json GTest::gtest)
        target_compile_options(larkspan_pch_tests PRIVATE ${larkspan_test_options}
                                                          ${larkspan_pch_options})
        target_include_directories(larkspan_pch_tests PRIVATE ${larkspan_pch_includes})
    endif()
endif()

# A batch is one translation unit (in the server's and the desktop's libraries and in the test programs), so
# what one source declares at file scope reaches the sources after it: file-local helpers of one namespace carry names of their own (a shared
# name would be a redefinition, or worse an overload that silently wins a call), and a source
# with a `using namespace` in a namespace other sources open too, or that sets a library's
# configuration macros before including it, compiles alone. The test programs link these same
# libraries, so the suite checks the form that ships.
#
# A using-directive reaches the sources after it only where they open the namespace it stands
# in: one inside a named namespace that no other source of the target opens (the file's own)
# batches. The namespaces a source opens are read from its lines, `namespace a::b {` to
# `} // namespace`; a source whose lines do not nest compiles alone. The reading is made when
# the build is configured.
function(larkspan_source_namespaces source out_opened out_loose)
    file(STRINGS ${source} lines REGEX "^(namespace ([A-Za-z0-9_:]+ )?{|} // namespace|using namespace )")
    set(stack "")
    set(opened "")
    set(loose FALSE)
    foreach(line IN LISTS lines)
        if(line MATCHES "^namespace ([A-Za-z0-9_:]+ )?{.*}")
            # Opened and closed on one line.
            continue()
        elseif(line MATCHES "^namespace ([A-Za-z0-9_:]+) {")
            list(APPEND stack ${CMAKE_MATCH_1})
            list(JOIN stack "::" name)
            list(APPEND opened ${name})
        elseif(line MATCHES "^namespace {")
            list(APPEND stack "(anonymous)")
        elseif(line MATCHES "^} // namespace")
            if(NOT stack)
                set(loose TRUE)
                break()
            endif()
            list(POP_BACK stack)
        elseif(line MATCHES "^using namespace ")
            # Held when an enclosing named namespace is this source's own (checked by the caller).
            list(JOIN stack "::" name)
            list(APPEND opened "using:${name}")
        endif()
    endforeach()
    if(stack)
        set(loose TRUE)
    endif()
    set(${out_opened} ${opened} PARENT_SCOPE)
    set(${out_loose} ${loose} PARENT_SCOPE)
endfunction()

function(larkspan_unity_sources target source_dir sources)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                               UNITY_BUILD_BATCH_SIZE ${LARKSPAN_UNITY_BATCH})
    # g++ takes a source included by a batch for a header and warns of its file-local types;
    # the headers themselves are still checked in every target that is not a batch.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
    set(checked "")
    set(all_opened "")
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.cpp$")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
        cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${source} generated)
        if(generated)
            # The embedded data files each name their bytes alike.
            set_property(SOURCE ${source} TARGET_DIRECTORY ${target}
                         PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
            continue()
        endif()
        file(STRINGS ${source} alone REGEX "^#define [A-Z]+_(HEADER_ONLY|EXCEPTIONS)")
        if(alone)
            set_property(SOURCE ${source} TARGET_DIRECTORY ${target}
                         PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
            continue()
        endif()
        larkspan_source_namespaces(${source} opened loose)
        if(loose)
            set_property(SOURCE ${source} TARGET_DIRECTORY ${target}
                         PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
            continue()
        endif()
        list(FILTER opened EXCLUDE REGEX "^using:")
        list(REMOVE_DUPLICATES opened)
        list(APPEND all_opened ${opened})
        list(APPEND checked ${source})
    endforeach()
    foreach(source IN LISTS checked)
        larkspan_source_namespaces(${source} opened loose)
        set(alone FALSE)
        foreach(entry IN LISTS opened)
            if(NOT entry MATCHES "^using:(.*)$")
                continue()
            endif()
            # The directive's namespace, or one around it, must be opened by this source alone.
            set(scope "${CMAKE_MATCH_1}")
            set(own FALSE)
            while(scope)
                # Opened once over all the target's sources, and so only by this one.
                set(count 0)
                foreach(name IN LISTS all_opened)
                    if(name STREQUAL scope)
                        math(EXPR count "${count} + 1")
                    endif()
                endforeach()
                if(count EQUAL 1)
                    set(own TRUE)
                    break()
                endif()
                string(REGEX REPLACE "(^|::)[^:]+$" "" scope "${scope}")
            endwhile()
            if(NOT own)
                set(alone TRUE)
                break()
            endif()
        endforeach()
        if(alone)
            set_property(SOURCE ${source} TARGET_DIRECTORY ${target}
                         PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endforeach()
endfunction()

# Gives every C++ target under `dir` its options and precompiled headers. Called once from the
# top, after every target exists.
function(larkspan_finish_targets dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$"
           OR target MATCHES "^larkspan_pch_")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        if(NOT sources MATCHES "\\.cpp(;|$)")
            continue()
        endif()
        get_target_property(source_dir ${target} SOURCE_DIR)
        file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${source_dir})
        # The GoogleTest programs too: their sources are many and small.
        get_target_property(links ${target} LINK_LIBRARIES)
        if(LARKSPAN_UNITY
           AND ((type MATCHES "LIBRARY$"
                 AND where MATCHES "^(libs/zorvel-core|libs/zorvel-provider|apps/larkspan-mcp|apps/desktop/backend)$")
                OR (type STREQUAL "EXECUTABLE" AND where MATCHES "^tests(/|$)"
                    AND links MATCHES "GTest::")))
            larkspan_unity_sources(${target} ${source_dir} "${sources}")
        endif()
        set(is_test FALSE)
        if(where MATCHES "^tests(/|$)")
            set(is_test TRUE)
            target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${larkspan_test_options}>)
        endif()
        if(NOT LARKSPAN_PCH)
            continue()
        endif()
        # The headers are C++ only: a target's C sources compile without them.
        foreach(source IN LISTS sources)
            if(source MATCHES "\\.c$")
                cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
                set_property(SOURCE ${source} TARGET_DIRECTORY ${target}
                             PROPERTY SKIP_PRECOMPILE_HEADERS ON)
            endif()
        endforeach()
        # Under tests/, only the GoogleTest programs share a set (the fuzz targets, unoptimised
        # and without GoogleTest, match neither).
        if(is_test AND NOT (links MATCHES "GTest::" AND TARGET larkspan_pch_tests))
            continue()
        endif()
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${larkspan_pch_options}>)
        if(is_test)
            target_precompile_headers(${target} REUSE_FROM larkspan_pch_tests)
        else()
            target_precompile_headers(${target} REUSE_FROM larkspan_pch_common)
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        larkspan_finish_targets(${subdir})
    endforeach()
endfunction()
