# GoogleTest: the installed package natively; built from Debian's sources
# when cross-compiling, where no installed package fits the target.
if(CMAKE_CROSSCOMPILING)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock gmock_main)
    # Recent GoogleTest sources name their own GTest:: aliases; older ones do not.
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
    # System headers, as the installed package's are natively: no warnings
    # from inside GoogleTest's macros.
    get_target_property(dirs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
    set_target_properties(${lib} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${dirs}")
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()

# add_unit_test(NAME SOURCES... [LIBS libs...] [SLOW_CASES FILTER]): one test
# binary, one CTest entry. With SLOW_CASES (a GoogleTest filter), the cases it
# names run as a second entry, NAME_slow, labelled slow, and NAME runs the
# rest, so that `ctest -LE slow` is a quick run. Either entry fails when it
# runs no case at all, so a renamed case cannot drop out of both.
function(add_unit_test name)
  cmake_parse_arguments(UT "" "SLOW_CASES" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${UT_SOURCES})
  target_link_libraries(${name} PRIVATE ${UT_LIBS} GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT UT_SLOW_CASES)
    add_test(NAME ${name} COMMAND ${name})
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_filter=-${UT_SLOW_CASES})
  add_test(NAME ${name}_slow COMMAND ${name} --gtest_filter=${UT_SLOW_CASES})
  set_tests_properties(${name} ${name}_slow PROPERTIES
    FAIL_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests")
  set_tests_properties(${name}_slow PROPERTIES LABELS slow)
endfunction()

# add_program_test(NAME PROGRAM): the unit test NAME (NAME.cpp) of the program
# PROGRAM (add_tool_program, in the same folder), run against the recording
# MQI (tests/recording_mqi.cpp); the test finds it at
# <PROGRAM>_RECORDING (the name in upper case). Natively the program is built
# again with the recording MQI linked in. On Windows it is a copy of the very
# PROGRAM.exe that ships, in tests/recording beside a second MQM.dll built
# from the recording MQI (recording_mqm), so that the tests also show that
# any MQM.dll serves.
function(add_program_test name program)
  if(WIN32 AND NOT MQI_LIBRARY)
    set(recording ${CMAKE_BINARY_DIR}/tests/recording/${program}.exe)
    add_custom_command(OUTPUT ${recording}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${program}> ${recording}
      DEPENDS ${program}
      VERBATIM)
    add_custom_target(${program}_recording ALL
      DEPENDS ${recording} recording_mqm)
  else()
    add_executable(${program}_recording ${${program}_SOURCES}
      ${CMAKE_SOURCE_DIR}/tests/recording_mqi.cpp)
    target_link_libraries(${program}_recording PRIVATE ${${program}_LIBS})
    set_target_properties(${program}_recording PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    set(recording $<TARGET_FILE:${program}_recording>)
  endif()
  add_unit_test(${name} SOURCES ${name}.cpp LIBS job_state project_version)
  if(NOT WIN32)
    target_link_libraries(${name} PRIVATE util)  # forkpty
  endif()
  add_dependencies(${name} ${program}_recording)
  string(TOUPPER ${program} upper)
  target_compile_definitions(${name} PRIVATE
    ${upper}_RECORDING="${recording}")
endfunction()
