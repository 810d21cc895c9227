# Fails, naming each run that could not be built or traced and on which architectures, when
# the step-by-step view has any: the page is written by then and shows the compiler's or the
# tracer's message in place of the steps.
#
#   cmake -DTRACES=FOLDER -P cmake/check_builds.cmake

# The runs that have a FOLDER/ARCH/NAME`suffix` file, as "NAME on ARCH and ARCH", in `variable`.
function(runs_with variable suffix)
    file(GLOB files RELATIVE ${TRACES} ${TRACES}/*/*${suffix})
    set(names)
    foreach(file IN LISTS files)
        string(REGEX MATCH "^([^/]+)/(.+)\\${suffix}$" _ ${file})
        list(APPEND names ${CMAKE_MATCH_2})
        list(APPEND architectures_of_${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
    endforeach()
    list(REMOVE_DUPLICATES names)
    set(runs)
    foreach(name IN LISTS names)
        list(JOIN architectures_of_${name} " and " architectures)
        list(APPEND runs "${name} on ${architectures}")
    endforeach()
    list(JOIN runs ", " runs)
    set(${variable} "${runs}" PARENT_SCOPE)
endfunction()

runs_with(not_built .build-error.txt)
runs_with(not_traced .trace-error.txt)
set(failures)
if(not_built)
    list(APPEND failures "Could not build ${not_built}.")
endif()
if(not_traced)
    list(APPEND failures "Could not trace ${not_traced}.")
endif()
if(failures)
    list(JOIN failures " " failures)
    message(FATAL_ERROR "${failures} The page shows each message in place of the steps; it is "
                        "also in ${TRACES}/ARCH/NAME.build-error.txt or NAME.trace-error.txt.")
endif()
