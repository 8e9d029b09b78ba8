# The Debian package for farm nodes, `cpack -G DEB` in a Linux build tree:
# ferrowisp_VERSION_amd64.deb with the program, its module, the demo's
# photograph, the manual page, bash completion and the licence. Its
# dependencies are worked out from the shared libraries the files link.

# Debian keeps a package's licence in share/doc/PACKAGE/copyright.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE FERROWISP_LICENCE_TEXT)
file(READ ${PROJECT_SOURCE_DIR}/packaging/THIRD-PARTY-NOTICES-debian.txt FERROWISP_NOTICES_TEXT)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/copyright
     "${FERROWISP_LICENCE_TEXT}\n\n${FERROWISP_NOTICES_TEXT}")
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION share/doc/ferrowisp)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/THIRD-PARTY-NOTICES-debian.txt
        DESTINATION share/doc/ferrowisp RENAME THIRD-PARTY-NOTICES.txt)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferrowisp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${FERROWISP_COMPANY}")
set(CPACK_PACKAGE_CONTACT "${FERROWISP_COMPANY} <help@ferrowisp.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "wire removal rendered through the Ferrowisp effect module")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The ferrowisp program renders images and numbered \
sequences through the Ferrowisp effect module the way the compositing host does, for render \
farm nodes and pipelines. It also fits and tracks wires from rough points.")
set(CPACK_PACKAGE_FILE_NAME "ferrowisp_${PROJECT_VERSION}_amd64")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${FERROWISP_SUPPORT_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
