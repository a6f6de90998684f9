# Makes the gzipped manual page from the program's own --help and --version.
#   cmake -DPROGRAM=<program> -DHELP2MAN=<help2man> -DOUTPUT=<page.1.gz> -P manual_page.cmake
# help2man hands the program's name to a shell and reads the page's name as Latin-1, so it runs
# the program by a name without blanks from the program's own folder and writes the page to its
# output: a build may lie in "~/My Projects" or below a folder named "wört".
cmake_minimum_required(VERSION 3.25)
get_filename_component(folder "${PROGRAM}" DIRECTORY)
get_filename_component(name "${PROGRAM}" NAME)
string(REGEX REPLACE "\\.gz$" "" page "${OUTPUT}")
set(ENV{ASAN_OPTIONS} detect_leaks=0)
set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(COMMAND "${HELP2MAN}" --no-info --no-discard-stderr --section=1
                        "--name=desktop application for personal weather stations"
                        "./${name}"
                WORKING_DIRECTORY "${folder}" OUTPUT_FILE "${page}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man could not make ${page} from ${PROGRAM}")
endif()
execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip could not pack ${page}")
endif()
