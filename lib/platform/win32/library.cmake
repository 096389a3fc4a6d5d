# VOLMIK32.DLL: the common sources on the Windows platform layer. The exports are the names
# of the linker version script (lib/volmik.map), in its order, which gives the ordinals; on
# 32-bit Windows they are stdcall, exported without the decoration.
enable_language(RC)

file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/volmik.map map_lines REGEX "^    [A-Z_0-9]+;$")
set(def_text "LIBRARY \"VOLMIK32.DLL\"\nEXPORTS\n")
set(ordinal 0)
foreach(line IN LISTS map_lines)
  string(STRIP "${line}" name)
  string(REPLACE ";" "" name "${name}")
  math(EXPR ordinal "${ordinal} + 1")
  # Quoted: VERSION is a word of the .def language too.
  string(APPEND def_text "  \"${name}\" @${ordinal}\n")
endforeach()
set(VOLMIK_DEF ${CMAKE_CURRENT_BINARY_DIR}/VOLMIK32.def)
file(WRITE ${VOLMIK_DEF}.new "${def_text}")
file(COPY_FILE ${VOLMIK_DEF}.new ${VOLMIK_DEF} ONLY_IF_DIFFERENT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/volmik.map)
configure_file(platform/win32/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/version.rc @ONLY)

add_library(volmik SHARED
  ${VOLMIK_COMMON_SOURCES}
  protocol/port_name.cpp
  platform/clock.cpp
  platform/win32/clock.cpp
  platform/win32/dll_main.cpp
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
# Only system libraries at run time: the compiler's own are linked in. The undecorated
# names of the export list stand for the stdcall symbols.
target_link_options(volmik PRIVATE -static -static-libgcc -static-libstdc++
  -Wl,--enable-stdcall-fixup -Wl,--no-undefined)
target_link_libraries(volmik PRIVATE winmm comdlg32 user32)

install(TARGETS volmik RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(FILES include/volmik.h DESTINATION include)
