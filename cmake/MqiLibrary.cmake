# How msgreplay reaches its MQI calls.
#
# link_mqi(TARGET): link TARGET with the MQI implementation:
# - the library named by MQI_LIBRARY where it is set;
# - otherwise, on Windows, MQM.dll, through the import library made from
#   mqi/mqm.def (the platform's MQM.dll on a machine with a queue manager;
#   in the build folder localqm's MQM.dll stands beside the program);
# - otherwise the project's own localqm, linked in.
#
# mqm_dll(TARGET): make the shared library TARGET an MQM.dll that exports the
# calls of mqi/mqm.def under their plain names, and nothing else.
get_filename_component(MQM_DEF "${CMAKE_CURRENT_LIST_DIR}/../mqi/mqm.def"
                       ABSOLUTE)

if(WIN32 AND NOT MQI_LIBRARY AND NOT TARGET mqm_import)
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "no dlltool to make the import library for MQM.dll")
  endif()
  # --kill-at: the symbols keep their @N for the linker, the import table
  # names the calls plainly, as MQM.dll exports them.
  set(MQM_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/mqi/libmqm.a)
  add_custom_command(OUTPUT ${MQM_IMPORT_LIBRARY}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/mqi
    COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${MQM_DEF}
            --dllname MQM.dll --output-lib ${MQM_IMPORT_LIBRARY}
    DEPENDS ${MQM_DEF}
    COMMENT "Making the import library for MQM.dll"
    VERBATIM)
  add_custom_target(mqm_import_library DEPENDS ${MQM_IMPORT_LIBRARY})
  add_library(mqm_import INTERFACE)
  target_link_libraries(mqm_import INTERFACE ${MQM_IMPORT_LIBRARY})
endif()

function(link_mqi target)
  target_link_libraries(${target} PRIVATE mqi)
  if(MQI_LIBRARY)
    target_link_libraries(${target} PRIVATE ${MQI_LIBRARY})
  elseif(WIN32)
    target_link_libraries(${target} PRIVATE mqm_import)
    add_dependencies(${target} mqm_import_library)
    # localqm's MQM.dll, for the program to find in the build folder.
    if(TARGET localqm_shared)
      add_dependencies(${target} localqm_shared)
    endif()
  else()
    target_link_libraries(${target} PRIVATE localqm_static)
  endif()
endfunction()

# add_tool_program(NAME SOURCES files... LIBS libs...): a program of the tool,
# linked with the MQI implementation; its sources and libraries are kept in
# NAME_SOURCES and NAME_LIBS for the twin its tests run (add_program_test).
function(add_tool_program name)
  cmake_parse_arguments(TP "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${TP_SOURCES})
  target_link_libraries(${name} PRIVATE ${TP_LIBS})
  link_mqi(${name})
  set(${name}_SOURCES ${TP_SOURCES} PARENT_SCOPE)
  set(${name}_LIBS ${TP_LIBS} PARENT_SCOPE)
endfunction()

function(mqm_dll target)
  target_sources(${target} PRIVATE ${MQM_DEF})
  target_link_options(${target} PRIVATE -Wl,--kill-at)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME MQM PREFIX "" SUFFIX .dll)
endfunction()
