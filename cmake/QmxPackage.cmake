# The Debian package (./run package, cpack -G DEB): everything cmake --install
# puts in place (runtime, server, headers, IDL, qmx-regsvr) and the programs
# qmx, qmx4800-sim and TestQMX4800, and the Python package qmx4800 for
# Debian's interpreter. The package registers the server for the system when
# it is configured and unregisters it before it is removed.
include(GNUInstallDirs)

set(_qmx_rpath "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
foreach(t qmx qmx4800-sim TestQMX4800)
  set_target_properties(${t} PROPERTIES INSTALL_RPATH "${_qmx_rpath}")
endforeach()
install(TARGETS qmx qmx4800-sim TestQMX4800 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The Python package, when the tree has one (it is developed alongside): what
# is under python/qmx4800 at install time goes where Debian's python3 looks.
set(QMX_PYTHON_DIR lib/python3/dist-packages CACHE STRING
    "Where the Python package qmx4800 is installed, relative to the prefix")
set(_qmx_py ${PROJECT_SOURCE_DIR}/python/qmx4800)
install(CODE "
  if(EXISTS \"${_qmx_py}\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${QMX_PYTHON_DIR}\" TYPE DIRECTORY
         FILES \"${_qmx_py}\" PATTERN __pycache__ EXCLUDE PATTERN \"*.pyc\" EXCLUDE)
  else()
    message(STATUS \"No python/qmx4800 in the tree: the Python package is not installed\")
  endif()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qmx4800)
set(CPACK_PACKAGE_VENDOR "QMX4800 host driver team")
set(CPACK_PACKAGE_CONTACT "QMX4800 host driver team <qmx4800@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "QMX4800 data acquisition unit: automation server, runtime, qmx tool and Python package")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debug information stays in the build tree; the package carries the programs.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libhdf5-103-1, libqt6widgets6, python3, python3-numpy")

# The maintainer scripts name the installed paths under the package's prefix.
set(QMX_PKG_BINDIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR})
set(QMX_PKG_LIBDIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
foreach(s postinst prerm)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/${s}.in ${PROJECT_BINARY_DIR}/deb/${s} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                 WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb/postinst
    ${PROJECT_BINARY_DIR}/deb/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
