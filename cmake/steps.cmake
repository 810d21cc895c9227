# What the step-by-step build's folders share: where the traces go, which architecture
# this build makes, and how a scenario that does not build is kept from stopping the rest.

# The traces folder: ARCH/NAME.json and NAME.txt for each traced run, ARCH/NAME.build-error.txt
# for a run whose executable could not be built, ARCH/NAME.trace-error.txt for one that the
# tracer refused (cmake/trace_if_built.sh), and runs.json. A build made for another
# architecture inside this one is given this one's folder.
set(DEMOS_TRACES
    ${CMAKE_BINARY_DIR}/traces
    CACHE PATH "The folder of the traces, the build errors and runs.json")

# The architectures come from the tracer's facts, each with the size of its pointers, by
# which this build knows its own. CMake reads an object's members sorted by name, so the
# list is put in an order that means something: this build's architecture first.
set(DEMOS_TRACE_FACTS ${PROJECT_SOURCE_DIR}/trace_format/facts.json)
file(READ ${DEMOS_TRACE_FACTS} facts)
string(JSON architecture_count LENGTH "${facts}" architectures)
math(EXPR last "${architecture_count} - 1")
set(DEMOS_ARCHITECTURES)
foreach(index RANGE ${last})
    string(JSON architecture MEMBER "${facts}" architectures ${index})
    string(JSON pointer_size GET "${facts}" architectures ${architecture})
    if(pointer_size EQUAL CMAKE_SIZEOF_VOID_P)
        set(DEMOS_ARCHITECTURE ${architecture})
        list(PREPEND DEMOS_ARCHITECTURES ${architecture})
    else()
        list(APPEND DEMOS_ARCHITECTURES ${architecture})
    endif()
endforeach()
if(NOT DEFINED DEMOS_ARCHITECTURE)
    message(FATAL_ERROR "The step-by-step view traces ${DEMOS_ARCHITECTURES} (trace_format/"
                        "facts.json), and none has this compiler's ${CMAKE_SIZEOF_VOID_P}-byte pointers")
endif()

# A learner's scenario with a warning is still built and traced, the warning shown; CI turns
# this on, so that the project's own scenarios stay free of warnings.
option(DEMOS_SCENARIO_WARNINGS_AS_ERRORS "Make the scenarios' warnings errors" OFF)

# The file that holds the compiler's or the linker's message when the run `name` cannot be
# built for `architecture`.
function(demo_build_errors variable architecture name)
    set(${variable} ${DEMOS_TRACES}/${architecture}/${name}.build-error.txt PARENT_SCOPE)
endfunction()

# Builds the executable `target` of the run `name` so that its failure to compile or link
# ends only its own build: the message goes to its build-error file and the build goes on
# (cmake/keep_going.sh); the page shows the message and the `steps` target fails at its end.
function(demo_keep_going target name)
    demo_build_errors(errors ${DEMOS_ARCHITECTURE} ${name})
    set(launcher bash ${PROJECT_SOURCE_DIR}/cmake/keep_going.sh)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher};compile;${errors}"
                                               CXX_LINKER_LAUNCHER "${launcher};link;${errors}")
endfunction()

# Stops the configuration unless `path` (`shown` in the message) is a regular file: a named
# pipe or a device as a scenario or its input would hang the build that reads it.
function(demo_require_regular_file path shown)
    if(NOT CMAKE_HOST_UNIX)
        return()
    endif()
    execute_process(COMMAND test -f ${path} RESULT_VARIABLE not_regular)
    if(NOT not_regular EQUAL 0)
        message(FATAL_ERROR "${shown}: not a regular file (a named pipe, a device or a "
                            "folder): a scenario and its input are files")
    endif()
endfunction()
