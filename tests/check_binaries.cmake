# Checks the import and export tables of the Windows build's binaries with
# objdump -p:
# - PROGRAM (msgreplay.exe) imports MQCONN, MQOPEN and MQPUT, and SAVER
#   (msgsave.exe) MQCONN, MQOPEN, MQGET, MQPUT, MQCMIT and MQBACK; each
#   otherwise only calls of DEF, under their plain names, from MQM.dll, and otherwise
#   only from DLLs every Windows system has;
# - each of MQM_DLLS exports exactly those plain names, and imports only
#   from DLLs every Windows system has; so does each of PROGRAMS.
#   cmake -DOBJDUMP=... -DDEF=mqi/mqm.def -DPROGRAM=... -DSAVER=...
#         -DMQM_DLLS=a|b
#         -DPROGRAMS=a|b -P check_binaries.cmake
cmake_minimum_required(VERSION 3.20)
set(system_dlls KERNEL32.dll msvcrt.dll ADVAPI32.dll)
string(REPLACE "|" ";" MQM_DLLS "${MQM_DLLS}")
string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")

# The calls the .def lists, without their @N.
file(STRINGS "${DEF}" def_lines REGEX "^[ \t]*MQ[A-Z]+@[0-9]+")
set(calls "")
foreach(line IN LISTS def_lines)
  string(REGEX REPLACE "^[ \t]*(MQ[A-Z]+)@.*" "\\1" call "${line}")
  list(APPEND calls ${call})
endforeach()
list(SORT calls)
if(NOT calls)
  message(FATAL_ERROR "${DEF} lists no calls")
endif()

function(dump file out)
  execute_process(COMMAND "${OBJDUMP}" -p "${file}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE text ERROR_VARIABLE text)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump -p ${file} failed:\n${text}")
  endif()
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# imports(FILE VAR): VAR_dlls, the DLLs FILE imports from; VAR_<dll>, the
# names it imports from each.
function(imports file var)
  dump("${file}" lines)
  set(dlls "")
  set(dll "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*DLL Name: (.+)$")
      set(dll "${CMAKE_MATCH_1}")
      list(APPEND dlls "${dll}")
      set(names_${dll} "")
    elseif(dll AND line MATCHES "^[ \t]*[0-9a-f]+[ \t]+[0-9]+[ \t]+([^ \t]+)")
      list(APPEND names_${dll} "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[ \t]*$" OR line MATCHES "^The Export Tables")
      set(dll "")
    endif()
  endforeach()
  set(${var}_dlls "${dlls}" PARENT_SCOPE)
  foreach(dll IN LISTS dlls)
    set(${var}_${dll} "${names_${dll}}" PARENT_SCOPE)
  endforeach()
endfunction()

function(expect_system_dlls_only file dlls)
  foreach(dll IN LISTS dlls)
    if(NOT dll IN_LIST system_dlls)
      message(SEND_ERROR "${file} imports from ${dll}, "
                         "not a DLL every Windows system has")
    endif()
  endforeach()
endfunction()

# A program that takes its MQI calls from MQM.dll: needed, the calls it must
# import from there.
function(expect_mqm_importer file needed)
  imports("${file}" program)
  if(NOT "MQM.dll" IN_LIST program_dlls)
    message(SEND_ERROR "${file} does not import from MQM.dll; "
                       "it imports from: ${program_dlls}")
  else()
    set(imported ${program_MQM.dll})
    foreach(name IN LISTS imported)
      if(NOT name IN_LIST calls)
        message(SEND_ERROR "${file} imports ${name} from MQM.dll, "
                           "which is not among [${calls}]")
      endif()
    endforeach()
    foreach(name IN LISTS needed)
      if(NOT name IN_LIST imported)
        message(SEND_ERROR "${file} does not import ${name} from MQM.dll")
      endif()
    endforeach()
  endif()
  set(others ${program_dlls})
  list(REMOVE_ITEM others MQM.dll)
  expect_system_dlls_only("${file}" "${others}")
  foreach(dll IN LISTS program_dlls)
    foreach(name IN LISTS program_${dll})
      if(name MATCHES "^MQ" AND NOT dll STREQUAL "MQM.dll")
        message(SEND_ERROR "${file} imports ${name} from ${dll}")
      endif()
    endforeach()
  endforeach()
endfunction()

expect_mqm_importer("${PROGRAM}" "MQCONN;MQOPEN;MQPUT")
expect_mqm_importer("${SAVER}" "MQCONN;MQOPEN;MQGET;MQPUT;MQCMIT;MQBACK")

foreach(dll_file IN LISTS MQM_DLLS)
  dump("${dll_file}" lines)
  set(exported "")
  set(in_names FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_names TRUE)
    elseif(in_names AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
      list(APPEND exported "${CMAKE_MATCH_1}")
    elseif(in_names)
      set(in_names FALSE)
    endif()
  endforeach()
  list(SORT exported)
  if(NOT exported STREQUAL calls)
    message(SEND_ERROR "${dll_file} exports [${exported}], not [${calls}]")
  endif()
  imports("${dll_file}" dll)
  expect_system_dlls_only("${dll_file}" "${dll_dlls}")
endforeach()

foreach(program_file IN LISTS PROGRAMS)
  imports("${program_file}" other)
  expect_system_dlls_only("${program_file}" "${other_dlls}")
endforeach()
