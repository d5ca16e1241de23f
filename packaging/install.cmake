# Where `cmake --install` puts each part, and the RUNPATHs that let the installed programs find the
# private libraries wherever the tree is copied.

option(DIMESC_DEBIAN_LAYOUT "Install the Debian packages' layout (system paths)" OFF)

set_target_properties(dimesc-host dimesc-server PROPERTIES INSTALL_RPATH "${DIMESC_INSTALL_RUNPATH}")
# The module and the platform library sit side by side.
set_target_properties(dimesc dimesc_platform PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS dimesc-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(TARGETS dimesc-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
install(TARGETS dimesc_platform LIBRARY DESTINATION ${DIMESC_INSTALL_LIBDIR} COMPONENT host NAMELINK_SKIP)
install(TARGETS dimesc LIBRARY DESTINATION ${DIMESC_INSTALL_LIBDIR} COMPONENT host)
# The host's PostgreSQL driver, loaded from beside the platform library when a connection names it.
set_target_properties(dimesc_postgresql PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS dimesc_postgresql LIBRARY DESTINATION ${DIMESC_INSTALL_LIBDIR} COMPONENT host)
# The Qt front end, loaded by `dimesc-host gui` from beside the module.
if(TARGET dimesc_gui_library)
  set_target_properties(dimesc_gui_library PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS dimesc_gui_library LIBRARY DESTINATION ${DIMESC_INSTALL_LIBDIR} COMPONENT host)
endif()

# The admin reads the documents on the server; the workstation has its man page.
foreach(page dimesc-server:server dimesc-host:host)
  string(REPLACE ":" ";" page ${page})
  list(GET page 0 name)
  list(GET page 1 component)
  if(DIMESC_DEBIAN_LAYOUT)
    # Debian's man pages are compressed.
    set(manpage ${CMAKE_BINARY_DIR}/man/${name}.1.gz)
    add_custom_command(OUTPUT ${manpage}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/man/${name}.1 > ${manpage}
      DEPENDS docs/man/${name}.1)
    add_custom_target(${name}-manpage ALL DEPENDS ${manpage})
  else()
    set(manpage docs/man/${name}.1)
  endif()
  install(FILES ${manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()
install(FILES README.md docs/office.md CHANGELOG.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT server)
install(FILES packaging/dimesc.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT host)

# The Debian packages' own layout (scripts/package.sh turns it on): the service, its settings, and what
# Debian asks of every package (compressed man pages, a copyright file and a changelog of its own).
if(DIMESC_DEBIAN_LAYOUT)
  install(FILES packaging/dimesc-server.service DESTINATION /lib/systemd/system COMPONENT server)
  install(FILES packaging/server.conf DESTINATION /etc/dimesc COMPONENT server)
  configure_file(packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
  foreach(package server host)
    set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/dimesc-${package})
    install(FILES packaging/debian/copyright DESTINATION ${docdir} COMPONENT ${package})
    install(CODE "execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/debian/changelog
                    OUTPUT_FILE \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${docdir}/changelog.gz)"
            COMPONENT ${package})
  endforeach()
  include(packaging/cpack.cmake)
endif()
