# Where `cmake --install` puts each part, and the RUNPATHs that let the installed programs find the
# private libraries wherever the tree is copied.

set_target_properties(dimesc-host dimesc-server PROPERTIES INSTALL_RPATH "${DIMESC_INSTALL_RUNPATH}")
# The module and the platform library sit side by side.
set_target_properties(dimesc dimesc_platform PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS dimesc-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(TARGETS dimesc-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
install(TARGETS dimesc_platform LIBRARY DESTINATION ${DIMESC_INSTALL_LIBDIR} COMPONENT host NAMELINK_SKIP)
install(TARGETS dimesc LIBRARY DESTINATION ${DIMESC_INSTALL_LIBDIR} COMPONENT host)

install(FILES docs/man/dimesc-server.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
install(FILES docs/man/dimesc-host.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT host)
install(FILES README.md docs/office.md CHANGELOG.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT host)
install(FILES packaging/dimesc.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT host)
