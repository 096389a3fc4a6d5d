# 32-bit Windows: VOLMIK32.DLL with stdcall exports.
set(VOLMIK_WIN_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
