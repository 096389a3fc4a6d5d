# Cross build for Windows with Debian's mingw-w64 compilers. The target is chosen by
# VOLMIK_WIN_ARCH (i686, the default, or x86_64); the two toolchain files beside this one
# set it.
if(NOT VOLMIK_WIN_ARCH)
  set(VOLMIK_WIN_ARCH i686)
endif()
set(VOLMIK_WIN_ARCH ${VOLMIK_WIN_ARCH} CACHE STRING "Windows target: i686 or x86_64")
set(_triple ${VOLMIK_WIN_ARCH}-w64-mingw32)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VOLMIK_WIN_ARCH})
set(CMAKE_C_COMPILER ${_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_triple}-g++)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
