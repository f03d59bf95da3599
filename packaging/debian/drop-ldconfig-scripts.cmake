# CPack post-build step for the runtime library's package: CPack writes postinst and postrm scripts that
# call ldconfig, where Debian's packages activate libc's ldconfig trigger instead (the package's
# triggers file). This rebuilds the package without those two scripts; its files stay as they are.
find_program(XQ_DPKG_DEB dpkg-deb REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "/libxqraidapi0_[^/]*\\.deb$")
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/without-ldconfig-scripts)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${XQ_DPKG_DEB} --raw-extract ${package} ${tree} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot unpack ${package}")
  endif()
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  execute_process(COMMAND ${XQ_DPKG_DEB} --root-owner-group --build ${tree} ${package}
    OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot rebuild ${package}")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
