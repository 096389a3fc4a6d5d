# VOLMIK32.DLL: the common sources on the Windows platform layer. The exports are the names
# of the linker version script (lib/volmik.map), in its order, which gives the ordinals; on
# 32-bit Windows they are stdcall, exported without the decoration.
enable_language(RC)

# A 32-bit stdcall symbol carries the bytes of its arguments (VERSION@4): the .def names the
# decorated symbols, which C callers' compilers ask the import library for, and the link
# exports them without the decoration (--kill-at), as BASIC callers bind them. Every argument
# of the interface is a 32-bit integer or a pointer, 4 bytes; a wrong count fails the link,
# which finds no such symbol.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(VOLMIK_STDCALL ON)
endif()
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/include/volmik.h header_text)
string(REGEX MATCHALL "VOLMIK_CALL [A-Z_0-9]+\\([^)]*\\)" prototypes "${header_text}")
foreach(prototype IN LISTS prototypes)
  string(REGEX MATCH "VOLMIK_CALL ([A-Z_0-9]+)\\(([^)]*)\\)" _ "${prototype}")
  set(name ${CMAKE_MATCH_1})
  string(STRIP "${CMAKE_MATCH_2}" arguments)
  string(REGEX MATCHALL "," commas "${arguments}")
  list(LENGTH commas count)
  if(NOT arguments STREQUAL "void")
    math(EXPR count "${count} + 1")
  endif()
  math(EXPR argument_bytes_${name} "${count} * 4")
endforeach()

file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/volmik.map map_lines REGEX "^    [A-Z_0-9]+;$")
set(def_text "LIBRARY \"VOLMIK32.DLL\"\nEXPORTS\n")
set(ordinal 0)
foreach(line IN LISTS map_lines)
  string(STRIP "${line}" name)
  string(REPLACE ";" "" name "${name}")
  math(EXPR ordinal "${ordinal} + 1")
  if(NOT DEFINED argument_bytes_${name})
    message(FATAL_ERROR "${name} of volmik.map has no prototype in volmik.h")
  endif()
  set(symbol ${name})
  if(VOLMIK_STDCALL)
    set(symbol ${name}@${argument_bytes_${name}})
  endif()
  # Quoted: VERSION is a word of the .def language too.
  string(APPEND def_text "  \"${symbol}\" @${ordinal}\n")
endforeach()
set(VOLMIK_DEF ${CMAKE_CURRENT_BINARY_DIR}/VOLMIK32.def)
file(WRITE ${VOLMIK_DEF}.new "${def_text}")
file(COPY_FILE ${VOLMIK_DEF}.new ${VOLMIK_DEF} ONLY_IF_DIFFERENT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/volmik.map ${CMAKE_CURRENT_SOURCE_DIR}/include/volmik.h)
configure_file(platform/win32/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/version.rc @ONLY)

add_library(volmik SHARED
  ${VOLMIK_COMMON_SOURCES}
  protocol/port_name.cpp
  platform/clock.cpp
  platform/win32/clock.cpp
  platform/win32/dll_main.cpp
  platform/win32/failure.cpp
  platform/win32/file_dialog.cpp
  platform/win32/files.cpp
  platform/win32/keyboard.cpp
  platform/win32/message_box.cpp
  platform/win32/serial.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/version.rc
  ${VOLMIK_DEF})
target_include_directories(volmik PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
  PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_compile_definitions(volmik PRIVATE VOLMIK_BUILDING WIN32_LEAN_AND_MEAN NOMINMAX
  _WIN32_WINNT=0x0601)
set_target_properties(volmik PROPERTIES OUTPUT_NAME VOLMIK32 PREFIX "" SUFFIX ".DLL"
  IMPORT_PREFIX "" IMPORT_SUFFIX ".lib" LINK_DEPENDS ${VOLMIK_DEF})
# Only system libraries at run time: the compiler's own are linked in. No guessing of
# decorations: each name of the .def is a symbol of the objects.
target_link_options(volmik PRIVATE -static -static-libgcc -static-libstdc++
  -Wl,--kill-at -Wl,--disable-stdcall-fixup -Wl,--no-undefined)
target_link_libraries(volmik PRIVATE winmm comdlg32 user32)

# The import library, in place of the linker's (which names the undecorated symbols): short
# import objects made from the .def, the form Microsoft's tools write. Both mingw and the
# Microsoft linking rules read it, /SAFESEH included, which lld-link asks for by default on
# 32-bit Windows and which the objects GNU dlltool writes do not meet.
find_program(VOLMIK_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
if(VOLMIK_STDCALL)
  set(dlltool_machine i386)
else()
  set(dlltool_machine i386:x86-64)
endif()
add_custom_command(TARGET volmik POST_BUILD
  COMMAND ${VOLMIK_DLLTOOL} -m ${dlltool_machine} -k -d ${VOLMIK_DEF}
    -l $<TARGET_LINKER_FILE:volmik>
  VERBATIM)

install(TARGETS volmik RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(FILES include/volmik.h DESTINATION include)
