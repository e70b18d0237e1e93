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

# yaml-cpp's objects include <iostream>, so each one sets up the standard streams before
# `main`, and with them the whole C++ locale: its code and data pages are touched at every
# start. yaml-cpp uses none of the eight stream objects, so the program links a copy of the
# archive whose calls to that set-up and tear-down go to functions that do nothing. Checked
# here: an archive that names a stream object is linked as it is.
set(LARKSPAN_LEAN_YAML_CPP_ARCHIVE "")
if(LARKSPAN_YAML_CPP_ARCHIVE AND CMAKE_NM AND CMAKE_OBJCOPY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${LARKSPAN_YAML_CPP_ARCHIVE}")
    execute_process(
        COMMAND "${CMAKE_NM}" --undefined-only "${LARKSPAN_YAML_CPP_ARCHIVE}"
        OUTPUT_VARIABLE larkspan_yaml_undefined
        RESULT_VARIABLE larkspan_nm_status
        ERROR_QUIET)
    # cin, cout, cerr, clog and their wide twins.
    if(larkspan_nm_status EQUAL 0
       AND larkspan_yaml_undefined MATCHES "_ZNSt8ios_base4InitC1Ev"
       AND NOT larkspan_yaml_undefined MATCHES "_ZSt(3cin|4cout|4cerr|4clog|4wcin|5wcout|5wcerr|5wclog)")
        set(larkspan_quiet "${CMAKE_BINARY_DIR}/lean/libyaml-cpp-without-streams.a")
        file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/lean")
        execute_process(
            COMMAND "${CMAKE_OBJCOPY}"
                    --redefine-sym _ZNSt8ios_base4InitC1Ev=larkspan_unused_stream_init
                    --redefine-sym _ZNSt8ios_base4InitD1Ev=larkspan_unused_stream_fini
                    "${LARKSPAN_YAML_CPP_ARCHIVE}" "${larkspan_quiet}"
            RESULT_VARIABLE larkspan_objcopy_status)
        if(larkspan_objcopy_status EQUAL 0)
            set(LARKSPAN_LEAN_YAML_CPP_ARCHIVE "${larkspan_quiet}")
        endif()
    endif()
endif()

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
    set(yaml_cpp_archive "${LARKSPAN_YAML_CPP_ARCHIVE}")
    if(LARKSPAN_LEAN_YAML_CPP_ARCHIVE)
        set(yaml_cpp_archive "${LARKSPAN_LEAN_YAML_CPP_ARCHIVE}")
        target_sources(${target} PRIVATE "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/unused_stream_init.c")
    endif()
    foreach(archive IN ITEMS "${LARKSPAN_SQLITE3_ARCHIVE}" "${yaml_cpp_archive}")
        if(archive)
            target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${archive}>")
        endif()
    endforeach()
endfunction()
