# Packages made by CPack from the install components (see install.cmake):
#   Linux, DEB generator (cpack -G DEB): libxqraidapi0 (Runtime), libxqraidapi-dev (Development),
#   xqraid-tools (Tools) and python3-xqraidapi (Python), with their dependencies on Debian's packages
#   found by dpkg-shlibdeps.
#   Windows, ZIP generator (cpack -G ZIP in the mingw-w64 build): one zip of every component.
# scripts/package-test.sh builds both and checks what they hold.
set(CPACK_PACKAGE_NAME xqraidapi)
set(CPACK_PACKAGE_VENDOR "The XQ RAID management library developers")
set(CPACK_PACKAGE_CONTACT "The XQ RAID management library developers <xqraid-devel@lists.example.org>")
# MIT-licensed (Debian's name for the terms: Expat; packaging/debian/copyright).
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_COMPONENTS_ALL Runtime Development Tools)
else()
  set(CPACK_COMPONENTS_ALL Runtime Development Tools Python)
endif()
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS Runtime)
set(CPACK_COMPONENT_PYTHON_DEPENDS Runtime)

# The Debian packages' documentation: each package carries the copyright file and a changelog of its
# own in /usr/share/doc/<package>. Installed only with its component (as CPack does), not by a plain
# `cmake --install`.
set(XQ_DEBIAN_PACKAGES Runtime libxqraidapi0 Development libxqraidapi-dev Tools xqraid-tools Python python3-xqraidapi)
set(XQ_DEBIAN_REVISION 1)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND XQ_GZIP)
  # The changelog's date is the source date when one is set (reproducible builds), else today.
  string(TIMESTAMP XQ_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog.Debian @ONLY)
  xq_compressed_copy(${CMAKE_BINARY_DIR}/debian/changelog.Debian changelog.Debian)
  while(XQ_DEBIAN_PACKAGES)
    list(POP_FRONT XQ_DEBIAN_PACKAGES component package)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_BINARY_DIR}/compressed/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  endwhile()
endif()
if(XQ_COMPRESSED_DOCS)
  add_custom_target(xq-compressed-docs ALL DEPENDS ${XQ_COMPRESSED_DOCS})
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${XQ_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The packages depend on each other at exactly this version. dpkg-shlibdeps finds the library the tools
# link in the build tree; the dependency on its package is the component dependency.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
get_target_property(XQ_LIBRARY_OUTPUT_DIR xqraidapi LIBRARY_OUTPUT_DIRECTORY)
if(NOT XQ_LIBRARY_OUTPUT_DIR)
  set(XQ_LIBRARY_OUTPUT_DIR ${CMAKE_BINARY_DIR})
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${XQ_LIBRARY_OUTPUT_DIR})

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libxqraidapi0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The loader's cache is refreshed through libc's ldconfig trigger, not by maintainer scripts.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
if(NOT WIN32)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian/drop-ldconfig-scripts.cmake)
endif()
# First line: the synopsis; then the extended description (an empty line separates paragraphs).
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "management library for XQ SATA and NVMe RAID controllers
libxqraidapi manages the RAID controllers of the XQ family from a management
application: it discovers the controllers behind the host's drives, reads their
disk ports, RAID ports and firmware information, and configures them. It needs
no driver: it reaches a controller's firmware through sector reads and writes
on the drive the controller presents.

This package contains the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libxqraidapi-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "development files for the XQ RAID management library
libxqraidapi manages the RAID controllers of the XQ family from a management
application through a flat C API.

This package contains the documented C header, the pkg-config files, the CMake
package (imported targets xqraidapi::xqraidapi and xqraidapi::xqsim), and the
in-process controller firmware simulator as a static library with its headers,
for testing applications without hardware, and the C# binding's source
(share/xqraidapi/csharp).")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-xqraidapi)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# Python source only, the same on every architecture; the library comes from libxqraidapi0.
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python binding of the XQ RAID management library
The module xqraidapi manages the RAID controllers of the XQ family from Python
through libxqraidapi, with ctypes only: the C API one to one (xqraidapi.capi),
and discovery, controllers, disk ports and volumes as Python objects, with
every operation a method and every refusal an exception carrying the
library's reasons.")

list(JOIN XQ_INSTALLED_TOOLS ", " XQ_TOOL_NAMES)
if("xqraid-sim" IN_LIST XQ_INSTALLED_TOOLS)
  # Mounting as a user other than root goes through fuse3's fusermount3.
  set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS fuse3)
endif()
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME xqraid-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "tools for XQ SATA and NVMe RAID controllers
Command-line programs over the XQ RAID management library, for administrators
and for developers of management applications. This package contains:
${XQ_TOOL_NAMES}.")

# The Windows zip holds everything in one tree: bin (DLL and tools), include, lib (import library,
# XQRAIDAPI.def, the simulator, CMake and pkg-config files).
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
endif()

include(CPack)
