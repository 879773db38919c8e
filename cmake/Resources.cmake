# tellvane_add_resources(<target> <script.rc> [INCLUDE_DIRS <dir>...])
#
# Compiles a resource script with tellvane_rc into C++ tables (defining
# rc::kModuleResources) and adds them to <target>. The script's #include
# files are looked up beside the including file, then in INCLUDE_DIRS, then
# in the directory of rc/rcdefs.h. The rule rebuilds when the script, a
# header it includes or an icon it names changes (tellvane_rc writes a
# depfile), and it writes to a temporary file that is copied only when the
# tables changed, so an unchanged result recompiles nothing. The script's
# directory goes on <target>'s include path, for the ids header beside it.

set(TELLVANE_RC_INCLUDE_DIR "${CMAKE_CURRENT_LIST_DIR}/../platform/rc/include")
cmake_path(NORMAL_PATH TELLVANE_RC_INCLUDE_DIR)

function(tellvane_add_resources target script)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "INCLUDE_DIRS")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "tellvane_add_resources(${target} ...): unexpected arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT TARGET tellvane_rc)
        message(FATAL_ERROR "tellvane_add_resources(${target} ...) needs the resource compiler: "
                            "add platform/rc before ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()

    cmake_path(ABSOLUTE_PATH script BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE script_path)
    if(NOT EXISTS "${script_path}")
        message(FATAL_ERROR "tellvane_add_resources(${target} ${script}): no script at ${script_path} "
                            "(a relative path is taken from ${CMAKE_CURRENT_SOURCE_DIR}; "
                            "use \${PROJECT_SOURCE_DIR}/res/Tellvane.rc from another directory)")
    endif()
    set(include_flags)
    foreach(dir IN LISTS arg_INCLUDE_DIRS)
        cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE dir_path)
        list(APPEND include_flags -I "${dir_path}")
    endforeach()
    list(APPEND include_flags -I "${TELLVANE_RC_INCLUDE_DIR}")

    get_filename_component(script_name "${script_path}" NAME_WE)
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_${script_name}_rc.cpp")
    add_custom_command(
        OUTPUT "${output}"
        COMMAND tellvane_rc ${include_flags} --depfile "${output}.d" --depfile-target "${output}"
                -o "${output}.tmp" "${script_path}"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${output}.tmp" "${output}"
        MAIN_DEPENDENCY "${script_path}"
        DEPENDS tellvane_rc
        DEPFILE "${output}.d"
        COMMENT "Compiling resource script ${script} for ${target}"
        VERBATIM)
    target_sources(${target} PRIVATE "${output}")
    target_link_libraries(${target} PRIVATE tellvane_rc_tables)
    cmake_path(GET script_path PARENT_PATH script_dir)
    target_include_directories(${target} PRIVATE "${script_dir}")
endfunction()
