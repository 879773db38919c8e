# One way to add a GoogleTest suite, so that every suite is discovered and bounded alike.
#
#   tellvane_add_gtest(target
#       SOURCES file...
#       [LIBRARIES lib...]     linked privately, besides GoogleTest and the warnings
#       [DEPENDS target...]    programs the suite runs, built before it
#       [TIMEOUT seconds]      per test case; default 120
#       [LABELS label]
#       [ENVIRONMENT VAR=value]
#       [GUI]                  runs on Qt's offscreen platform (the one ENVIRONMENT value)
#       [OWN_MAIN])            the suite brings its main(); otherwise GoogleTest's is linked
#
# Listing the cases runs the binary at build time; a loaded machine or a sanitizer build can
# take long to start it, hence the generous discovery time-out.
set(TELLVANE_GTEST_DISCOVERY_TIMEOUT 60)
set(TELLVANE_GTEST_DEFAULT_TIMEOUT 120)

function(tellvane_add_gtest target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "GUI;OWN_MAIN" "TIMEOUT" "SOURCES;LIBRARIES;DEPENDS;LABELS;ENVIRONMENT")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "tellvane_add_gtest(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_SOURCES)
        message(FATAL_ERROR "tellvane_add_gtest(${target}): no SOURCES")
    endif()
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT ${TELLVANE_GTEST_DEFAULT_TIMEOUT})
    endif()
    if(arg_OWN_MAIN)
        set(main GTest::gtest)
    else()
        set(main GTest::gtest_main)
    endif()

    add_executable(${target} ${arg_SOURCES})
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} ${main} tellvane_warnings)
    if(arg_DEPENDS)
        add_dependencies(${target} ${arg_DEPENDS})
    endif()

    set(environment ${arg_ENVIRONMENT})
    if(arg_GUI)
        list(APPEND environment QT_QPA_PLATFORM=offscreen)
    endif()
    # The discovered cases get their properties through a generated script that splits every
    # list, escaped or not, so each of these takes one value.
    set(properties TIMEOUT ${arg_TIMEOUT})
    foreach(property IN ITEMS ENVIRONMENT LABELS)
        string(TOLOWER ${property} name)
        if(property STREQUAL "LABELS")
            set(name arg_LABELS)
        endif()
        list(LENGTH ${name} count)
        if(count GREATER 1)
            message(FATAL_ERROR "tellvane_add_gtest(${target}): one ${property} value at most, got ${${name}}")
        elseif(count EQUAL 1)
            list(APPEND properties ${property} ${${name}})
        endif()
    endforeach()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${TELLVANE_GTEST_DISCOVERY_TIMEOUT} PROPERTIES ${properties})
endfunction()
