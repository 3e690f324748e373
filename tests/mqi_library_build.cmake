# Configures the project in BUILD with MQI_LIBRARY set to the shared localqm
# and builds msgreplay there, as a user builds it against another MQI
# library; then checks that the program loads its calls from that library.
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
run("building msgreplay with MQI_LIBRARY" "${CMAKE_COMMAND}"
    --build "${BUILD}" --target msgreplay)

# Its calls come from the shared library, not from a copy linked in.
run("ldd" ldd "${BUILD}/msgreplay")
get_filename_component(library_name "${MQI_LIBRARY}" NAME)
string(FIND "${last_output}" "${library_name} => ${MQI_LIBRARY}" at)
if(at EQUAL -1)
  message(FATAL_ERROR
          "${BUILD}/msgreplay does not load ${MQI_LIBRARY}:\n${last_output}")
endif()
run("nm" nm --defined-only "${BUILD}/msgreplay")
if(last_output MATCHES " [TtWw] MQ(CONN|OPEN|PUT)\n")
  message(FATAL_ERROR "${BUILD}/msgreplay holds MQI calls of its own")
endif()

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
