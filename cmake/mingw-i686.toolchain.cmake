# Cross build for 32-bit Windows with Debian's i686-w64-mingw32 compiler
# (package g++-mingw-w64-i686); tests run under Wine.
#
#   cmake --preset win32     (build-win32/; CMakePresets.json)
#
# The programs and DLLs are linked statically, so that they import nothing
# beyond the DLLs every Windows system has (KERNEL32, msvcrt, ADVAPI32) and,
# for msgreplay.exe, the MQI calls from MQM.dll.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MINGW_TRIPLE i686-w64-mingw32)
# The posix thread flavour: std::thread and std::mutex work in it, and its
# winpthreads runtime is linked in statically like the rest.
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
# dlltool makes the import library for MQM.dll; objdump reads the binaries'
# import and export tables in the tests; strip trims the package's files.
set(CMAKE_DLLTOOL ${MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${MINGW_TRIPLE}-objdump)
set(CMAKE_STRIP ${MINGW_TRIPLE}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# add_test() commands run their Windows programs under Wine, through a
# wrapper that keeps Wine quiet and off the display.
get_filename_component(MSGREPLAY_WINE_RUN
  "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MSGREPLAY_WINE_RUN})
