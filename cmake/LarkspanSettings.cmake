# Two interface targets every target links: language settings and warnings.
add_library(larkspan_settings INTERFACE)
target_compile_features(larkspan_settings INTERFACE cxx_std_23)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_definitions(larkspan_settings INTERFACE $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
# libstdc++ 12 offers std::expected only when __cpp_concepts says C++20 concepts are complete;
# clang before 19 reports an older value although clang 16 compiles that header correctly.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    target_compile_options(larkspan_settings INTERFACE -D__cpp_concepts=202002L -Wno-macro-redefined)
endif()
# Undefined behaviour ends the program, as an address error does: in recover mode it only
# prints a line and the run still passes.
if(LARKSPAN_SANITIZE)
    target_compile_options(larkspan_settings INTERFACE -fsanitize=address,undefined
                                                       -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(larkspan_settings INTERFACE -fsanitize=address,undefined)
endif()
if(LARKSPAN_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "LARKSPAN_BUILD_FUZZ needs clang (CXX=clang++-16)")
    endif()
    # Coverage for libFuzzer and the sanitizers over all the code the targets reach.
    target_compile_options(larkspan_settings INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                                       -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(larkspan_settings INTERFACE -fsanitize=address,undefined)
endif()

add_library(larkspan_warnings INTERFACE)
target_compile_options(larkspan_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
if(LARKSPAN_WERROR)
    target_compile_options(larkspan_warnings INTERFACE -Werror)
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()
# A release build is optimised as Debian builds its packages (-O2): g++ 12 at -O3 reports
# overlaps and bounds in libstdc++'s own string code that cannot happen.
string(REPLACE "-O3" "-O2" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")
string(REPLACE "-O3" "-O2" CMAKE_C_FLAGS_RELEASE "${CMAKE_C_FLAGS_RELEASE}")
