# Installation layout and the Debian package (cpack -G DEB, see
# scripts/package.sh). Paths are relative to the packaging prefix /usr:
#   bin/vuskclient, bin/vusksetup        the two programs
#   share/man/man8/*.8.gz                 their manual pages
#   share/vuskclient/                     the delivered client files that
#       `vusksetup client -configure/-install` take when the working folder
#       has none (default configuration, SetLocales, and a link to the
#       installed program)
#   share/doc/zelvane/                    copyright and changelog
# and the systemd unit in /lib/systemd/system. The maintainer scripts
# (packaging/debian) register the unit without enabling or starting it,
# restart a running client on upgrade, stop and disable it on removal and
# remove what the client left on purge.
if(NOT TARGET vuskclient OR NOT TARGET vusksetup)
  return()
endif()

# The package is made from what was built; cpack does not build everything first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(ZELVANE_DELIVERED ${CMAKE_SOURCE_DIR}/packaging/client)
set(ZELVANE_PACKAGE_STAGE ${CMAKE_BINARY_DIR}/package-stage)

# Manual pages and the changelog are installed compressed, as Debian wants.
set(compressed)
foreach(page Linux/Setup/vusksetup.8 packaging/vuskclient.8 packaging/changelog)
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${ZELVANE_PACKAGE_STAGE}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELVANE_PACKAGE_STAGE}
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/${page} > ${ZELVANE_PACKAGE_STAGE}/${name}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/${page} VERBATIM)
  list(APPEND compressed ${ZELVANE_PACKAGE_STAGE}/${name}.gz)
endforeach()
add_custom_target(zelvane_package_files ALL DEPENDS ${compressed})
file(MAKE_DIRECTORY ${ZELVANE_PACKAGE_STAGE})
file(CREATE_LINK ../../bin/vuskclient ${ZELVANE_PACKAGE_STAGE}/vuskclient SYMBOLIC)

install(TARGETS vuskclient vusksetup RUNTIME DESTINATION bin)
install(FILES ${ZELVANE_PACKAGE_STAGE}/vusksetup.8.gz ${ZELVANE_PACKAGE_STAGE}/vuskclient.8.gz
  DESTINATION share/man/man8)
install(FILES ${ZELVANE_DELIVERED}/ZelvaneClient_default.xml ${ZELVANE_PACKAGE_STAGE}/vuskclient
  DESTINATION share/vuskclient)
install(FILES ${ZELVANE_DELIVERED}/vuskclient.service DESTINATION /lib/systemd/system)
install(PROGRAMS ${ZELVANE_DELIVERED}/SetLocales DESTINATION share/vuskclient)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${ZELVANE_PACKAGE_STAGE}/changelog.gz
  DESTINATION share/doc/zelvane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_CONTACT "Zelvane developers <dev@zelvane.net>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zelvane developers <dev@zelvane.net>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.zelvane.net/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sync client and setup tool for a Zelvane home server")
set(CPACK_PACKAGE_DESCRIPTION
  "vuskclient keeps project folders of this PC equal with a Zelvane home server
(a Raspberry Pi or a virtual machine) over an encrypted packet protocol; it
runs as a systemd service and reports through the system log. vusksetup sets
up the server for the first time and installs, configures and updates the
client.")
# The libraries come from dpkg-shlibdeps; the vendor services need the
# trusted authorities, and every run of vusksetup asks openssl for its
# version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates, openssl")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "locales, rsyslog, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
  ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
