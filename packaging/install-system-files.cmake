# Runs at install time (after packaging.cmake set the TELMOX_* paths): the PAM file and
# the systemd, sysusers and tmpfiles entries, placed for the prefix of this install.

if(IS_ABSOLUTE "${TELMOX_BINDIR}")
  set(bindir "${TELMOX_BINDIR}")
else()
  set(bindir "${CMAKE_INSTALL_PREFIX}/${TELMOX_BINDIR}")
endif()

# /etc for a system install (prefix /usr), else the prefix's own etc.
if(IS_ABSOLUTE "${TELMOX_SYSCONFDIR}")
  set(etc "${TELMOX_SYSCONFDIR}")
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(etc "/etc")
else()
  set(etc "${CMAKE_INSTALL_PREFIX}/${TELMOX_SYSCONFDIR}")
endif()
file(INSTALL DESTINATION "${etc}/pam.d" TYPE FILE FILES "${TELMOX_PACKAGING_DIR}/pam.d/telmox")

# The units name /usr/bin/telmox; another prefix gets its own path. The units are
# written for each destination apart, so installs side by side do not mix them.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(stage "${TELMOX_STAGE_DIR}/${destination}")
file(MAKE_DIRECTORY "${stage}")
foreach(unit telmox@.service telmox-pipe.service)
  file(READ "${TELMOX_PACKAGING_DIR}/systemd/${unit}" text)
  string(REPLACE "/usr/bin/telmox " "${bindir}/telmox " text "${text}")
  file(WRITE "${stage}/${unit}" "${text}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
       FILES "${stage}/${unit}")
endforeach()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/sysusers.d" TYPE FILE
     FILES "${TELMOX_PACKAGING_DIR}/sysusers.d/telmox.conf")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/tmpfiles.d" TYPE FILE
     FILES "${TELMOX_PACKAGING_DIR}/tmpfiles.d/telmox.conf")
