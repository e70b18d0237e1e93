# Two interface targets every target links: language settings and warnings.
add_library(larkspan_settings INTERFACE)
target_compile_features(larkspan_settings INTERFACE cxx_std_23)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_definitions(larkspan_settings INTERFACE $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
if(LARKSPAN_SANITIZE)
    target_compile_options(larkspan_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(larkspan_settings INTERFACE -fsanitize=address,undefined)
endif()

add_library(larkspan_warnings INTERFACE)
target_compile_options(larkspan_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
if(LARKSPAN_WERROR)
    target_compile_options(larkspan_warnings INTERFACE -Werror)
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()
