# Fails, naming each run that could not be built and on which architectures, when the
# step-by-step view has any: the page is written by then and shows each compiler's message
# in place of the steps.
#
#   cmake -DTRACES=FOLDER -P cmake/check_builds.cmake
file(GLOB errors RELATIVE ${TRACES} ${TRACES}/*/*.build-error.txt)
set(names)
foreach(file IN LISTS errors)
    string(REGEX MATCH "^([^/]+)/(.+)\\.build-error\\.txt$" _ ${file})
    list(APPEND names ${CMAKE_MATCH_2})
    list(APPEND architectures_of_${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
endforeach()
list(REMOVE_DUPLICATES names)
set(failures)
foreach(name IN LISTS names)
    list(JOIN architectures_of_${name} " and " architectures)
    list(APPEND failures "${name} on ${architectures}")
endforeach()
if(failures)
    list(JOIN failures ", " failures)
    message(FATAL_ERROR "Could not build ${failures}. The page shows the compiler's message in "
                        "place of the steps; it is also in ${TRACES}/ARCH/NAME.build-error.txt.")
endif()
