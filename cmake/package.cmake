# The licence, the hint after an install outside the system's library path, and the Debian
# package (cpack -G DEB in the build folder).
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

# After `cmake --install build --prefix DIR` the programs and the bindings need to be told
# where the library is, unless DIR's library folder is one the system searches.
install(CODE "set(VOLMIK_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")")
install(CODE [[
  set(lib "${CMAKE_INSTALL_PREFIX}/${VOLMIK_LIBDIR}")
  if(DEFINED ENV{DESTDIR} OR CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    # a package being assembled, or the system's own folder
  elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
    message(STATUS "libvolmik is in ${lib}: run 'sudo ldconfig' once so that programs find it")
  else()
    message(STATUS "libvolmik is in ${lib}, outside the system's library path. Either run\n"
      "  export LD_LIBRARY_PATH=${lib}\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}\n"
      "or add ${lib} to a file in /etc/ld.so.conf.d/ and run 'sudo ldconfig'. To build "
      "against it:\n"
      "  export PKG_CONFIG_PATH=${lib}/pkgconfig  CMAKE_PREFIX_PATH=${CMAKE_INSTALL_PREFIX}\n"
      "and for Python:\n"
      "  export PYTHONPATH=${lib}/python3/dist-packages")
  endif()
]])

set(CPACK_PACKAGE_NAME volmik)
set(CPACK_PACKAGE_VENDOR "The Volmik developers")
set(CPACK_PACKAGE_CONTACT "The Volmik developers <volmik@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Serial pins, bytes and measurement interfaces")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "libvolmik drives a PC's RS-232 ports pin by pin and talks to small serial measurement "
  "interfaces, through a flat C interface meant for BASIC-style programs, Python, Gambas "
  "and C. With the pin-test program vindrel, the simulator volmik-sim, the command-line "
  "tool volmik and the Python package.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# (CPack's own postinst and postrm run ldconfig for the library.)
include(CPack)
