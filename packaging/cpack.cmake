# Two Debian packages from the install components: dimesc-server (the service) and dimesc-host (the
# workstation). Their dependencies come from the binaries, by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dimesc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "dimesc <dimesc@dimesc.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_SOURCE_DIR}/out)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server host)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The host's private library is in its own package, found by dpkg-shlibdeps in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/dimesc")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME dimesc-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS adduser)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
  "Servidor de aplicação da DIME - SC\nAtende as estações que exportam a DIME - SC (declaração mensal do ICMS de\nSanta Catarina), sobre SQLite ou PostgreSQL, como um serviço do systemd.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
  ${CMAKE_BINARY_DIR}/debian/postinst
  ${CMAKE_BINARY_DIR}/debian/prerm
  ${CMAKE_BINARY_DIR}/debian/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The maintainer scripts under the names dpkg knows them by.
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/server-${script} ${CMAKE_BINARY_DIR}/debian/${script}
    COPYONLY)
endforeach()

set(CPACK_DEBIAN_HOST_PACKAGE_NAME dimesc-host)
set(CPACK_COMPONENT_HOST_DESCRIPTION
  "Estação da DIME - SC: exporta a declaração mensal do ICMS\nPreenche a tela de exportação da DIME - SC (declaração mensal do ICMS de Santa\nCatarina) pela linha de comando ou em janelas Qt, e grava o arquivo da\ndeclaração com os dados do servidor de aplicação.")

include(CPack)
