# Header-only packages for a cross build. find_package looks only inside the cross compiler's sysroot,
# where Debian's packages are not; the host's own copy of a header-only package serves every target, so
# its headers and CMake package files are copied into a prefix of the build's own. Only that prefix goes
# on the include path: the host's whole include folder would hand the cross compiler the host's C
# library headers.
set(XQ_HOST_HEADER_PREFIX ${CMAKE_BINARY_DIR}/host-headers)

function(xq_copy_host_header_package package include_folder)
  set(host_include /usr/include/${include_folder})
  foreach(candidate /usr/share/cmake/${package} /usr/lib/cmake/${package})
    if(EXISTS ${candidate}/${package}Config.cmake)
      set(host_config ${candidate})
      break()
    endif()
  endforeach()
  if(NOT IS_DIRECTORY ${host_include} OR NOT host_config)
    return()
  endif()
  file(COPY ${host_include} DESTINATION ${XQ_HOST_HEADER_PREFIX}/include)
  file(COPY ${host_config}/ DESTINATION ${XQ_HOST_HEADER_PREFIX}/share/cmake/${package})
  set(${package}_DIR ${XQ_HOST_HEADER_PREFIX}/share/cmake/${package} CACHE PATH
      "${package} package files copied from the host" FORCE)
endfunction()

xq_copy_host_header_package(nlohmann_json nlohmann)
xq_copy_host_header_package(CLI11 CLI)

# fmt's package files name the host's compiled library; its headers alone serve a cross build with
# FMT_HEADER_ONLY, as the target fmt::fmt of the prefix.
if(IS_DIRECTORY /usr/include/fmt AND NOT TARGET fmt::fmt)
  file(COPY /usr/include/fmt DESTINATION ${XQ_HOST_HEADER_PREFIX}/include)
  add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
  set_target_properties(fmt::fmt PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${XQ_HOST_HEADER_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
  set(fmt_FOUND TRUE)
endif()
