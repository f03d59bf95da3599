# Cross build of XQRAIDAPI.dll and its test programs with Debian's mingw-w64 (64-bit Windows target).
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The posix flavour of the compiler is used because its C++ library has std::thread and friends.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(XQ_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${XQ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${XQ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${XQ_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${XQ_MINGW_TRIPLE}-objdump)

# Headers and libraries come from the mingw-w64 sysroot only; the host's /usr/include never takes part.
set(CMAKE_FIND_ROOT_PATH /usr/${XQ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the test programs under wine, quietly and with a prefix of the build's own, so that no
# user's wine set-up is touched and wine never asks the network for Mono or Gecko.
find_program(XQ_WINE_PROGRAM NAMES wine64 wine PATHS /usr/lib/wine)
if(XQ_WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
      WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix ${XQ_WINE_PROGRAM})
endif()
