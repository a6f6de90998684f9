# The environment of every test. LeakSanitizer (on unless a run turns it off in ASAN_OPTIONS)
# reads its suppressions from tests/lsan.supp: the system libraries that keep memory until the
# process ends, never the project's own code. The sanitizers split their options at colons and
# blanks, so the path is quoted: a checkout may lie in "~/My Projects".
set(cirrolux_quote "'")
if(CMAKE_SOURCE_DIR MATCHES "'")
  set(cirrolux_quote "\"")
endif()
set(CIRROLUX_TEST_ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen"
  "CIRROLUX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "LSAN_OPTIONS=suppressions=${cirrolux_quote}${CMAKE_SOURCE_DIR}/tests/lsan.supp${cirrolux_quote}:print_suppressions=0")

# Compiles the resource files (.qrc) listed among the sources of each named target with Qt's rcc,
# through the command qt6_add_resources writes, which quotes every argument: CMake's own resource
# step (AUTORCC) writes the path of its information file into the command line as it is, so a
# checkout below "R&D", "John's" or "Projects (old)" did not build. Called in the folder that makes
# the target, after every folder has listed its sources (a command's output reaches only the
# targets of its own folder). The compiled file keeps the name AUTORCC gave it, so
# Q_INIT_RESOURCE(<name>) is unchanged.
function(cirrolux_compile_resources)
  foreach(target IN LISTS ARGN)
    get_target_property(sources ${target} SOURCES)
    set(resource_files)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.qrc$")
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND resource_files "${source}")
      endif()
    endforeach()
    if(resource_files)
      qt6_add_resources(compiled ${resource_files})
      target_sources(${target} PRIVATE ${compiled})
    endif()
  endforeach()
endfunction()

# Gives every test that gtest_discover_tests found in `target` the environment above (plus
# `ARGN`). Not through the discovery's PROPERTIES: it writes each variable of a list as an argument
# of its own, so a test would get only the first one. A file read after the discovered tests sets
# it on the list of their names.
function(cirrolux_set_discovered_test_environment target)
  set(environment ${CIRROLUX_TEST_ENVIRONMENT} ${ARGN})
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake")
  file(WRITE "${script}"
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT [==[${environment}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# One test program per folder under tests/: every .cpp in it, the shared test main and support
# code, registered test by test with CTest. Tests of widgets sit in folders named "ui" and go into
# the widget test program instead (cirrolux_add_ui_tests).
function(cirrolux_add_test_folder name)
  cmake_parse_arguments(ARG "" "SUPPORT" "LIBS" ${ARGN})
  if(NOT ARG_SUPPORT)
    set(ARG_SUPPORT cirrolux_test_support)
  endif()
  # Paths relative to tests/, so that only folders below it decide what is a widget test.
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.h)
  list(FILTER test_sources EXCLUDE REGEX "(^|/)ui/")
  if(NOT test_sources)
    return()
  endif()
  string(REPLACE "/" "_" target_name "test_${name}")
  add_executable(${target_name} ${test_sources})
  target_link_libraries(${target_name} PRIVATE ${ARG_SUPPORT} ${ARG_LIBS}
    GTest::gtest GTest::gmock)
  # The tests' own include root: their helpers are named by their path from it.
  target_include_directories(${target_name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  gtest_discover_tests(${target_name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
  cirrolux_set_discovered_test_environment(${target_name})
endfunction()

# The widget tests: every test source under a folder named "ui" anywhere below tests/, in one
# program with a QApplication, run on the offscreen platform.
function(cirrolux_add_ui_tests)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER test_sources INCLUDE REGEX "(^|/)ui/")
  if(NOT test_sources)
    return()
  endif()
  add_executable(test_ui ${test_sources})
  target_link_libraries(test_ui PRIVATE cirrolux_test_support_ui ${ARG_LIBS} GTest::gtest GTest::gmock)
  # The application's tests name their helpers by the path from tests/source.
  target_include_directories(test_ui PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/source)
  target_compile_definitions(test_ui PRIVATE CIRROLUX_BUILD_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(test_ui DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
  cirrolux_set_discovered_test_environment(test_ui "CIRROLUX_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
