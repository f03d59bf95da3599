# What `cmake --install` puts where (GNUInstallDirs):
#   libdir       libxqraidapi.so.<version>, its SONAME link and the unversioned link (Windows: the import
#                library libXQRAIDAPI.dll.a and XQRAIDAPI.def, the exported names); libxqsim.a
#   bindir       the tools that were built (Windows: XQRAIDAPI.dll beside them)
#   includedir   xqraidapi.h; xqsim/ with the simulator's headers and the platform seam they build on
#   libdir/cmake/xqraidapi   the CMake package: targets xqraidapi::xqraidapi and xqraidapi::xqsim
#   libdir/pkgconfig         xqraidapi.pc and xqsim.pc
#   mandir/man1  the tools' manual pages
#   datarootdir  xqraid's bash completion (bash-completion/completions) and the README its manual page
#                names (doc/xqraid-tools); apply's schema (xqraid) and the Ansible collection xq.raid
#                (ansible/collections/ansible_collections/xq/raid)
#   python3/dist-packages/xqraidapi   under libdir's parent (lib/), the Python binding (not on Windows)
#   datarootdir/xqraidapi/csharp      the C# binding's source (with its Mono dll map, not on Windows)
# Install components: Runtime (the shared library), Development (everything to build against it,
# the simulator and the C# binding included), Tools and Python. The Debian packages and the Windows zip
# are made from them.
include(CMakePackageConfigHelpers)

set(XQ_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/xqraidapi)

# On Windows the DLL goes with the programs (bindir); the import library is the ARCHIVE part.
install(TARGETS xqraidapi EXPORT xqraidapiTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
          NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/include/xqraidapi.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

if(WIN32)
  # The exported names as a module-definition file, from which other toolchains make their own
  # import library (e.g. lib /def:XQRAIDAPI.def for MSVC).
  set(XQ_DEF_FILE ${CMAKE_BINARY_DIR}/XQRAIDAPI.def)
  target_link_options(xqraidapi PRIVATE -Wl,--output-def,${XQ_DEF_FILE})
  install(FILES ${XQ_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
endif()

# The simulator: a consumer builds against it with the public header, the simulator's headers and the
# one library header they include (the platform seam). The quoted includes among them resolve inside
# include/xqsim, so a consumer only needs includedir on its path.
if(TARGET xqsim)
  file(GLOB XQ_SIM_HEADERS ${PROJECT_SOURCE_DIR}/sim/*/*.h)
  # machine_fields.h and machine_json_reader.h belong to the machine description's sources (they need
  # nlohmann-json).
  list(FILTER XQ_SIM_HEADERS EXCLUDE REGEX "/machine_(fields|json_reader)\\.h$")
  # state_lock.h and state_lock_wait.h belong to the tools that keep a saved state.
  list(FILTER XQ_SIM_HEADERS EXCLUDE REGEX "/state_lock(_wait)?\\.h$")
  # file_names.h serves the simulator's own sources and the tools.
  list(FILTER XQ_SIM_HEADERS EXCLUDE REGEX "/file_names\\.h$")
  # The simulator is C++: a C program that links the installed library gets the C++ runtime with it.
  target_link_libraries(xqsim INTERFACE "$<INSTALL_INTERFACE:$<$<NOT:$<LINK_LANGUAGE:CXX>>:stdc++;m>>")
  install(TARGETS xqsim EXPORT xqraidapiTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
  # A stripped install (cpack strips) drops the archive's debugging information and compiler notes, as
  # Debian's packaging does for static libraries; the symbols stay.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment --enable-deterministic-archives
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:xqsim>\")
    endif()" COMPONENT Development)
  install(FILES ${XQ_SIM_HEADERS} ${PROJECT_SOURCE_DIR}/platform/platform.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/xqsim COMPONENT Development)
endif()

# ---- Tools: whichever of them this build has ------------------------------------------------------
# A tool's manual page is <name>.1 in the tool's source folder; a tool without one gets a page made by
# help2man from its --help where that can run (not in a cross build). Pages are installed compressed
# (gzip -9n, so that the same page gives the same bytes), as Debian's policy asks.
find_program(XQ_HELP2MAN help2man)
find_program(XQ_GZIP gzip)
set(XQ_INSTALLED_TOOLS)
set(XQ_COMPRESSED_DOCS)
# Makes ${CMAKE_BINARY_DIR}/compressed/<name>.gz from input at build time.
function(xq_compressed_copy input name)
  set(copy ${CMAKE_BINARY_DIR}/compressed/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/compressed
    COMMAND ${CMAKE_COMMAND} -E copy ${input} ${copy}
    COMMAND ${XQ_GZIP} -9nkf ${copy}
    DEPENDS ${input} VERBATIM)
  set(XQ_COMPRESSED_DOCS ${XQ_COMPRESSED_DOCS} ${copy}.gz PARENT_SCOPE)
endfunction()

# The one-line summary of a tool for a page made by help2man (the NAME section, what whatis shows).
set(XQ_SUMMARY_xqraid "manage XQ SATA and NVMe RAID controllers from the command line")
set(XQ_SUMMARY_xqraid-sim "serve simulated XQ RAID controllers as drive files and loop devices")
set(XQ_SUMMARY_xqraid-example "list the controllers of a simulated machine through the XQ RAID library")
set(XQ_SUMMARY_xqraid-sim-image "make a firmware image that a simulated XQ RAID controller accepts")

# An installed tool finds the installed library by a run path relative to its own folder, so that a
# tree installed under any prefix (or moved) runs as it is.
file(RELATIVE_PATH XQ_BINDIR_TO_LIBDIR ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
foreach(tool xqraid xqraid-sim xqraid-sim-image xqraid-example)
  if(NOT TARGET ${tool})
    continue()
  endif()
  if(NOT WIN32)
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${XQ_BINDIR_TO_LIBDIR}")
  endif()
  install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
  list(APPEND XQ_INSTALLED_TOOLS ${tool})
  get_target_property(tool_source_dir ${tool} SOURCE_DIR)
  if(WIN32 OR NOT XQ_GZIP)
    continue()
  endif()
  if(EXISTS ${tool_source_dir}/${tool}.1)
    set(page ${tool_source_dir}/${tool}.1)
  elseif(XQ_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
    # A tool whose --help fails gets no page rather than a failed build; the package test names the
    # missing page.
    set(page ${CMAKE_BINARY_DIR}/help2man/${tool}.1)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/compressed/${tool}.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/help2man ${CMAKE_BINARY_DIR}/compressed
      COMMAND sh -c "\"$0\" --no-info --no-discard-stderr --version-string=$1 --name=\"$5\" --output=\"$2\" \"$3\" && ${XQ_GZIP} -9nc \"$2\" > \"$4\" || { rm -f \"$4\"; echo \"warning: no manual page for $3: help2man failed\" >&2; }"
              ${XQ_HELP2MAN} ${PROJECT_VERSION} ${page} $<TARGET_FILE:${tool}> ${CMAKE_BINARY_DIR}/compressed/${tool}.1.gz
              ${XQ_SUMMARY_${tool}}
      DEPENDS ${tool} VERBATIM)
    list(APPEND XQ_COMPRESSED_DOCS ${CMAKE_BINARY_DIR}/compressed/${tool}.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/compressed/${tool}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
      COMPONENT Tools OPTIONAL)
    continue()
  else()
    message(STATUS "${tool}: no manual page (no ${tool}.1 beside its sources, no help2man)")
    continue()
  endif()
  xq_compressed_copy(${page} ${tool}.1)
  install(FILES ${CMAKE_BINARY_DIR}/compressed/${tool}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tools)
endforeach()
# With xqraid: its bash completion, and the README its manual page points to for the JSON shapes.
if(TARGET xqraid AND NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/xqraid/xqraid.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME xqraid COMPONENT Tools)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/xqraid-tools COMPONENT Tools)
  # xqraid serve and monitor as services, the environment file they read (an example: the drives are
  # the administrator's to name), and the alert rules for their metrics.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/xqraid-serve.service
                ${PROJECT_SOURCE_DIR}/packaging/systemd/xqraid-monitor.service
    DESTINATION lib/systemd/system COMPONENT Tools)
  # The example machine of the README's walk-through (--simulate=.../degraded.json), beside it.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/xqraid.env ${PROJECT_SOURCE_DIR}/examples/degraded.json
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/xqraid-tools/examples COMPONENT Tools)
  # Beside the rules, the examples of Prometheus's and Alertmanager's configuration for them; the
  # runbooks the alerts link to, in the tools' documentation.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/prometheus/xqraid-alerts.yml
                ${PROJECT_SOURCE_DIR}/packaging/prometheus/xqraid-alertmanager.yml
                ${PROJECT_SOURCE_DIR}/packaging/prometheus/xqraid-prometheus.yml
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/xqraid/prometheus COMPONENT Tools)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/runbooks/
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/xqraid-tools/runbooks COMPONENT Tools FILES_MATCHING PATTERN "*.md")
  # The schema of apply's FILE, and the Ansible collection over apply and list where Ansible finds the
  # collections of packages.
  install(FILES ${PROJECT_SOURCE_DIR}/docs/xqraid-apply.schema.json
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/xqraid COMPONENT Tools)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/ansible/
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/ansible/collections/ansible_collections/xq/raid COMPONENT Tools
    PATTERN "__pycache__" EXCLUDE PATTERN "*.tar.gz" EXCLUDE)
endif()
# With xqraid.exe, in the Windows zip: the README for Windows at the top, the manual page as text, the
# examples and apply's schema.
if(TARGET xqraid AND WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README-Windows.txt DESTINATION . COMPONENT Tools)
  find_program(XQ_GROFF groff)
  if(XQ_GROFF)
    set(XQ_MANUAL_TEXT ${CMAKE_BINARY_DIR}/doc/xqraid.txt)
    add_custom_command(OUTPUT ${XQ_MANUAL_TEXT}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
      COMMAND sh -c "GROFF_NO_SGR=1 \"$0\" -man -Tutf8 -P-c -P-b -P-u \"$1\" > \"$2\"" ${XQ_GROFF}
              ${PROJECT_SOURCE_DIR}/tools/xqraid/xqraid.1 ${XQ_MANUAL_TEXT}
      DEPENDS ${PROJECT_SOURCE_DIR}/tools/xqraid/xqraid.1 VERBATIM)
    add_custom_target(xq-manual-text ALL DEPENDS ${XQ_MANUAL_TEXT})
    install(FILES ${XQ_MANUAL_TEXT} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/xqraid COMPONENT Tools)
  else()
    message(STATUS "xqraid: no manual page as text in the zip (no groff)")
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/examples/degraded.json ${PROJECT_SOURCE_DIR}/examples/desired.yaml
                ${PROJECT_SOURCE_DIR}/examples/target_raid_config.json ${PROJECT_SOURCE_DIR}/examples/list_controllers.cpp
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/xqraid/examples COMPONENT Tools)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/xqraid-apply.schema.json
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/xqraid COMPONENT Tools)
endif()
# The list of installed tools, for the package tests.
file(WRITE ${CMAKE_BINARY_DIR}/installed-tools.txt "${XQ_INSTALLED_TOOLS}\n")

# ---- Bindings -------------------------------------------------------------------------------------
# The Python module goes where Debian's python3 looks for the modules of packages; a tree installed
# elsewhere is put on PYTHONPATH. Outside /usr the module finds the library of its own tree through a
# path relative to itself (_location.py, written at install time); under /usr the loader finds it.
set(XQ_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
    "Folder of the Python module, relative to the prefix")
if(NOT WIN32)
  set(XQ_PYTHON_MODULE_DIR ${XQ_PYTHON_INSTALL_DIR}/xqraidapi)
  file(RELATIVE_PATH XQ_PYTHON_TO_LIBDIR /prefix/${XQ_PYTHON_MODULE_DIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/bindings/python/xqraidapi/__init__.py
                ${PROJECT_SOURCE_DIR}/bindings/python/xqraidapi/capi.py
                ${PROJECT_SOURCE_DIR}/bindings/python/xqraidapi/records.py
          DESTINATION ${XQ_PYTHON_MODULE_DIR} COMPONENT Python)
  install(CODE "if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${XQ_PYTHON_MODULE_DIR}/_location.py\"
        \"# Where the library of this install tree lies, from this folder.\\nLIBRARY_DIR = '${XQ_PYTHON_TO_LIBDIR}'\\n\")
    endif()" COMPONENT Python)
  install(FILES ${PROJECT_SOURCE_DIR}/bindings/csharp/XQRaidApi.cs ${PROJECT_SOURCE_DIR}/bindings/csharp/XQRaidApi.dll.config
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/xqraidapi/csharp COMPONENT Development)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/bindings/csharp/XQRaidApi.cs
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/xqraidapi/csharp COMPONENT Development)
endif()

# ---- CMake package --------------------------------------------------------------------------------
install(EXPORT xqraidapiTargets NAMESPACE xqraidapi::
  DESTINATION ${XQ_CMAKE_PACKAGE_DIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/xqraidapiConfig.cmake.in
  ${CMAKE_BINARY_DIR}/xqraidapiConfig.cmake INSTALL_DESTINATION ${XQ_CMAKE_PACKAGE_DIR})
# Versions 0.x promise nothing across minor versions: a request for 0.0 takes 0.0.*, not 0.1.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/xqraidapiConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/xqraidapiConfig.cmake ${CMAKE_BINARY_DIR}/xqraidapiConfigVersion.cmake
  DESTINATION ${XQ_CMAKE_PACKAGE_DIR} COMPONENT Development)

# ---- pkg-config -----------------------------------------------------------------------------------
# Relocatable: the prefix is found from the .pc file's own folder, so the tree works wherever it lies.
file(RELATIVE_PATH XQ_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" XQ_PC_TO_PREFIX "${XQ_PC_TO_PREFIX}")
if(WIN32)
  set(XQ_PC_LIBRARY XQRAIDAPI)
else()
  set(XQ_PC_LIBRARY xqraidapi)
endif()
foreach(pc xqraidapi xqsim)
  if(pc STREQUAL "xqsim" AND NOT TARGET xqsim)
    continue()
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
endforeach()
