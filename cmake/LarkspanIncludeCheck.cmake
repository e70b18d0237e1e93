# No include of any part the build compiles may climb out of its folders through a `..`
# component: the layered parts (the core, the desktop backend) check their own `src/` and
# `include/` with their layer rules and name those folders in LARKSPAN_LAYER_CHECKED_FOLDERS;
# every other C and C++ file goes through the same check without layers.
#   larkspan_check_all_includes()   once, after every target is defined
#
# The files are found from the targets themselves, so a new library, program or test folder is
# checked without being listed: each target's folder with everything below it, and the folder of
# each of its sources that lies elsewhere (a shared `cmake/` source). Generated files and the
# packages npm installs are not the project's own.
# The same names as the layered check reads in its part's src/ and include/.
set(larkspan_c_and_cxx_patterns
    *.c *.cc *.cpp *.cxx *.h *.hh *.hpp *.hxx *.inc *.ipp *.tpp *.c.in *.cpp.in *.h.in *.hpp.in)

function(larkspan_collect_compiled_targets dir out)
    set(found ${${out}})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
            list(APPEND found ${target})
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        larkspan_collect_compiled_targets(${subdir} found)
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

function(larkspan_check_all_includes)
    set(targets "")
    larkspan_collect_compiled_targets(${PROJECT_SOURCE_DIR} targets)
    set(deep "")
    set(shallow "")
    foreach(target IN LISTS targets)
        get_target_property(source_dir ${target} SOURCE_DIR)
        if(NOT source_dir STREQUAL PROJECT_SOURCE_DIR)
            list(APPEND deep ${source_dir})
        endif()
        get_target_property(sources ${target} SOURCES)
        foreach(source IN LISTS sources)
            if(source MATCHES "\\$<")
                continue()
            endif()
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
            cmake_path(GET source PARENT_PATH folder)
            list(APPEND shallow ${folder})
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES deep)
    list(REMOVE_DUPLICATES shallow)

    set(patterns "")
    foreach(folder IN LISTS deep)
        foreach(pattern IN LISTS larkspan_c_and_cxx_patterns)
            list(APPEND patterns ${folder}/${pattern})
        endforeach()
    endforeach()
    file(GLOB_RECURSE deep_files CONFIGURE_DEPENDS ${patterns})
    set(patterns "")
    foreach(folder IN LISTS shallow)
        foreach(pattern IN LISTS larkspan_c_and_cxx_patterns)
            list(APPEND patterns ${folder}/${pattern})
        endforeach()
    endforeach()
    file(GLOB shallow_files CONFIGURE_DEPENDS ${patterns})

    get_property(layered GLOBAL PROPERTY LARKSPAN_LAYER_CHECKED_FOLDERS)
    set(files "")
    foreach(file IN LISTS deep_files shallow_files)
        cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${file} NORMALIZE generated)
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${file} NORMALIZE ours)
        if(generated OR NOT ours OR file MATCHES "/node_modules/")
            continue()
        endif()
        set(checked_with_layers FALSE)
        foreach(folder IN LISTS layered)
            cmake_path(IS_PREFIX folder ${file} NORMALIZE inside)
            if(inside)
                set(checked_with_layers TRUE)
                break()
            endif()
        endforeach()
        if(NOT checked_with_layers)
            list(APPEND files ${file})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES files)
    list(SORT files)

    # Written only when the list changes, so a configure alone does not rerun the check.
    set(list_file ${CMAKE_BINARY_DIR}/include-check/files.txt)
    list(JOIN files "\n" content)
    file(CONFIGURE OUTPUT ${list_file} CONTENT "${content}\n" @ONLY)
    set(stamp ${CMAKE_BINARY_DIR}/include-check/includes.checked)
    set(script ${PROJECT_SOURCE_DIR}/cmake/check_layer_includes.cmake)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DSTAMP=${stamp} -DFILE_LIST=${list_file} -P ${script}
        DEPENDS ${files} ${list_file} ${script}
        COMMENT "Checking the includes of the parts without layers"
        VERBATIM)
    add_custom_target(larkspan_include_check DEPENDS ${stamp})
    foreach(target IN LISTS targets)
        add_dependencies(${target} larkspan_include_check)
    endforeach()
endfunction()
