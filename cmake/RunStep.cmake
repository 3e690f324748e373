# run(WHAT COMMAND...) for cmake -P scripts: runs the command, fails the
# script with WHAT and the command's output where it fails, and leaves its
# output in last_output.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()
