# Installing Telmox (cmake --install <build> [--prefix DIR]) and its Debian package
# (cpack -G DEB in the build folder). Only the programs, their manual pages, the
# examples and the system files are installed: no tests, benchmarks or fuzz targets.
include(GNUInstallDirs)

# Installing and packaging take the programs as built (build them first); they do not
# build the whole tree, tests included.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(telmox_installed_programs telmox netrelay vdmlink)
if(TARGET xferview)
  list(APPEND telmox_installed_programs xferview)
endif()
install(TARGETS ${telmox_installed_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

file(GLOB telmox_man1 CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
file(GLOB telmox_man5 CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.5)
install(FILES ${telmox_man1} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${telmox_man5} DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

# The sample configuration, for the administrator to copy to /etc/telmox/; nothing is
# put into /etc/telmox itself.
set(telmox_examples)
foreach(f TELMOX.CFG WELCOME.TXT XTERM.PRM UTF8.PRM MODEM.CFG)
  if(EXISTS ${CMAKE_SOURCE_DIR}/sample/${f})
    list(APPEND telmox_examples ${CMAKE_SOURCE_DIR}/sample/${f})
  endif()
endforeach()
install(FILES ${telmox_examples} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The PAM file and the systemd units depend on the prefix of the install itself (cpack
# installs to /usr whatever the build was configured with), so they are placed at
# install time.
install(CODE "
  set(TELMOX_PACKAGING_DIR \"${CMAKE_CURRENT_LIST_DIR}\")
  set(TELMOX_STAGE_DIR \"${CMAKE_BINARY_DIR}/packaging-stage\")
  set(TELMOX_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(TELMOX_SYSCONFDIR \"${CMAKE_INSTALL_SYSCONFDIR}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install-system-files.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME telmox)
set(CPACK_PACKAGE_VERSION 2.8.0)  # the version host mode reports
set(CPACK_PACKAGE_CONTACT "Telmox developers <telmox@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote access to a full-screen text session")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description, after the summary line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Telmox lets a caller at a distant terminal (on a serial line or modem, a Unix-socket \
pipe, or a telnet/ssh login through netrelay) work in a full-screen text session of \
this machine, while the local operator keeps working in it too. Host mode answers \
callers and logs them on, and files go both ways with X/Ymodem.")
# The run-time libraries (libvterm, ncurses, the C++ library) as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# rz/sz on the caller's side, and for trying transfers locally.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS lrzsz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/prerm ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
