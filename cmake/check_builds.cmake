# Fails, naming each run and architecture, when an executable of the step-by-step view could
# not be built: the page is written by then and shows the message in place of the steps.
#
#   cmake -DTRACES=FOLDER -P cmake/check_builds.cmake
file(GLOB errors RELATIVE ${TRACES} ${TRACES}/*/*.build-error.txt)
if(errors)
    set(names)
    foreach(file IN LISTS errors)
        string(REGEX REPLACE "^([^/]+)/(.+)\\.build-error\\.txt$" "\\2 (\\1)" name ${file})
        list(APPEND names "${name}")
    endforeach()
    list(JOIN names ", " names)
    message(FATAL_ERROR "Could not build: ${names}. The page shows the messages; each is also "
                        "in ${TRACES}/ARCH/NAME.build-error.txt.")
endif()
