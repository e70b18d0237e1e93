# How a program that agents start afresh for every session is linked, so that a new process
# touches about as few pages as an empty one before it answers: no shared object beyond the C
# library is loaded or relocated at start. Applied to executables, never to a library target,
# so it holds however the libraries are split.
#   larkspan_lean_program(<target>)
include(CheckLinkerFlag)

check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" LARKSPAN_HAVE_PACKED_RELOCS)

# Debian ships these as static archives beside the shared ones; the archive's whole content is
# linked (SQLite's is one object, yaml-cpp's little more than what is used), so the program
# needs neither shared object and --as-needed leaves them out of its list.
find_library(LARKSPAN_SQLITE3_ARCHIVE NAMES libsqlite3.a)
find_library(LARKSPAN_YAML_CPP_ARCHIVE NAMES libyaml-cpp.a)

function(larkspan_lean_program target)
    # Sanitizers replace the allocator through their own shared runtime, which a static
    # libstdc++ would shadow: such builds keep the ordinary link.
    if(LARKSPAN_SANITIZE OR LARKSPAN_BUILD_FUZZ)
        return()
    endif()
    target_link_options(${target} PRIVATE
        -static-libstdc++ -static-libgcc
        # Full RELRO as Debian hardens its programs; the few symbols left bind at start.
        LINKER:-O1,--as-needed,-z,relro,-z,now)
    if(LARKSPAN_HAVE_PACKED_RELOCS)
        # The relative relocations as a bitmap of a few KB instead of 24 bytes each.
        target_link_options(${target} PRIVATE LINKER:-z,pack-relative-relocs)
    endif()
    # libm is opened when first called (it is only ever a shared object: Debian's static one
    # needs the dynamic loader's own symbols).
    target_sources(${target} PRIVATE "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/libm_on_first_use.c")
    target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
    foreach(archive IN ITEMS LARKSPAN_SQLITE3_ARCHIVE LARKSPAN_YAML_CPP_ARCHIVE)
        if(${archive})
            target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${${archive}}>")
        endif()
    endforeach()
endfunction()
