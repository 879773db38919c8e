# The Debian package: `cpack -G DEB` in a build directory. Its run-time dependencies are computed
# from the binaries by dpkg-shlibdeps, never listed by hand.

set(TELLVANE_MAINTAINER "The Tellvane developers <tellvane@example.org>"
    CACHE STRING "The package's Maintainer field: a name and an address")

set(CPACK_PACKAGE_NAME tellvane)
set(CPACK_PACKAGE_VENDOR "The Tellvane developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial-port receive monitor")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Tellvane listens on a serial port and shows each byte it receives as a\n"
    "hexadecimal number. Pick a port (Com1 to Com6) and a baud rate from 9600\n"
    "to 115200, press Start and watch the bytes arrive. It only listens: it\n"
    "never sends anything.\n"
    "\n"
    "Ports are mapped to devices (USB adapters, on-board UARTs) through a\n"
    "folder of symbolic links; tellvane --list-ports shows the serial devices\n"
    "of the machine and how to map each. The package also carries\n"
    "tellvane-vport, a virtual serial port with a byte feeder for trying the\n"
    "program, or any consumer of a serial device, without hardware.")
set(CPACK_PACKAGE_CONTACT "${TELLVANE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TELLVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The Debian layout the binaries are found in by dpkg-shlibdeps and lintian.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# The copyright file, the changelog and compressed manual pages that Debian's policy asks of
# every package, added to the staged tree just before it is packed.
configure_file(${CMAKE_CURRENT_LIST_DIR}/DebianDocs.cmake.in ${PROJECT_BINARY_DIR}/DebianDocs.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/DebianDocs.cmake)

include(CPack)
