# Collects the sources of a folder (its own files and those of its subfolders) so that adding a
# file needs no edit of the build files.
function(cirrolux_collect_sources out_var)
  set(dirs ${ARGN})
  set(result)
  foreach(dir IN LISTS dirs)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${dir}/*.cpp ${dir}/*.h ${dir}/*.ui ${dir}/*.qrc)
    list(APPEND result ${found})
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# One test program per folder under tests/: every .cpp in it, the shared test main and support
# code, registered test by test with CTest.
function(cirrolux_add_test_folder name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.h)
  if(NOT test_sources)
    return()
  endif()
  string(REPLACE "/" "_" target_name "test_${name}")
  add_executable(${target_name} ${test_sources})
  target_link_libraries(${target_name} PRIVATE cirrolux_test_support ${ARG_LIBS}
    GTest::gtest GTest::gmock)
  target_include_directories(${target_name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  gtest_discover_tests(${target_name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;CIRROLUX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               TIMEOUT 300)
endfunction()
