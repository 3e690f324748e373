# One bounded run of a libFuzzer program, as CTest runs it in the fuzz build:
# PROGRAM (fuzz_TARGET) for FUZZ_SECONDS seconds (from the environment,
# default 60), from its seeds (SOURCE/corpus/TARGET) and regression inputs
# (SOURCE/regressions/TARGET). What it learns goes to WORK/corpus/TARGET,
# outside the repository, its log to WORK/fuzz_TARGET.log. An input that
# makes it fail is written to SOURCE/regressions/TARGET/: commit it with the
# fix, and every test build replays it from then on.
#   cmake -DPROGRAM=... -DTARGET=... -DSOURCE=... -DWORK=... -P run_fuzzer.cmake
set(seconds 60)
if(DEFINED ENV{FUZZ_SECONDS})
  set(seconds "$ENV{FUZZ_SECONDS}")
endif()
set(corpus "${WORK}/corpus/${TARGET}")
set(regressions "${SOURCE}/regressions/${TARGET}")
set(log "${WORK}/fuzz_${TARGET}.log")
file(MAKE_DIRECTORY "${corpus}" "${regressions}")

message("== fuzz_${TARGET} for ${seconds}s")
execute_process(
  COMMAND "${PROGRAM}" -max_total_time=${seconds} -timeout=10 -max_len=12000
          -print_final_stats=1 "-artifact_prefix=${regressions}/"
          "${corpus}" "${SOURCE}/corpus/${TARGET}" "${regressions}"
  RESULT_VARIABLE status ERROR_FILE "${log}")
if(NOT status EQUAL 0)
  execute_process(COMMAND tail -n 60 "${log}" OUTPUT_VARIABLE tail)
  message(FATAL_ERROR "${tail}fuzz_${TARGET} failed (${status}); the input "
                      "is in fuzz/regressions/${TARGET}/")
endif()
file(STRINGS "${log}" stats
     REGEX "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)")
foreach(line IN LISTS stats)
  message("${line}")
endforeach()
