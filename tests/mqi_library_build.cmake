# Configures the project in BUILD with MQI_LIBRARY set to the shared localqm
# and builds msgreplay and msgsave there, as a user builds them against
# another MQI library; then checks that they load their calls from that
# library.
# The end-to-end tests then run against it (tests/CMakeLists.txt).
#   cmake -DSOURCE=... -DBUILD=... -DMQI_LIBRARY=... -DGENERATOR=...
#         -DCC=... -DCXX=... -DBUILD_TYPE=... -DSANITIZE=ON|OFF
#         -P mqi_library_build.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RunStep.cmake)

run("configuring msgreplay with MQI_LIBRARY" "${CMAKE_COMMAND}"
    -S "${SOURCE}" -B "${BUILD}" -G "${GENERATOR}"
    "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_CXX_COMPILER=${CXX}"
    "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DMSGREPLAY_SANITIZE=${SANITIZE}"
    "-DMQI_LIBRARY=${MQI_LIBRARY}"
    # As on a user's machine: no tests, no test library looked for.
    -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
run("building msgreplay and msgsave with MQI_LIBRARY" "${CMAKE_COMMAND}"
    --build "${BUILD}" --target msgreplay msgsave)

# Their calls come from the shared library, not from a copy linked in.
get_filename_component(library_name "${MQI_LIBRARY}" NAME)
foreach(program msgreplay msgsave)
  run("ldd" ldd "${BUILD}/${program}")
  string(FIND "${last_output}" "${library_name} => ${MQI_LIBRARY}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR
            "${BUILD}/${program} does not load ${MQI_LIBRARY}:\n${last_output}")
  endif()
  run("nm" nm --defined-only "${BUILD}/${program}")
  if(last_output MATCHES " [TtWw] MQ(CONN|OPEN|PUT|GET|CMIT|BACK)\n")
    message(FATAL_ERROR "${BUILD}/${program} holds MQI calls of its own")
  endif()
endforeach()

# Watched on a terminal (script(1) gives it one), a run names the library its
# calls came from: here a connect to a queue manager that does not exist.
find_program(SCRIPT_PROGRAM script)
if(SCRIPT_PROGRAM)
  file(WRITE "${BUILD}/summary.ini" "QueueMgr=NO.SUCH.QM\n")
  set(ENV{LOCALQM_ROOT} "${BUILD}/summary-qmgrs")
  execute_process(COMMAND "${SCRIPT_PROGRAM}" -qc
                  "'${BUILD}/msgreplay' '${BUILD}/summary.ini' >/dev/null"
                  /dev/null
                  OUTPUT_VARIABLE terminal ERROR_VARIABLE terminal)
  string(FIND "${terminal}"
         "Summary: MQCONN ended with reason code 2058; status 10; MQI library ${MQI_LIBRARY}"
         at)
  if(at EQUAL -1)
    message(FATAL_ERROR
            "the summary does not name ${MQI_LIBRARY}:\n${terminal}")
  endif()
else()
  message(STATUS "no script(1): the summary on a terminal is not checked")
endif()
