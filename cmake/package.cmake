# The licence, and the hint after an install outside the system's library path. (The Debian
# packages are built from debian/, with dpkg-buildpackage.)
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
