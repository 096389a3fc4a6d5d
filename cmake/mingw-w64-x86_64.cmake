# 64-bit Windows: the same names, in the one calling convention of x64.
set(VOLMIK_WIN_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
