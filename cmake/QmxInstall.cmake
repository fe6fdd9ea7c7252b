# cmake --install: the automation runtime, the server, the client headers and
# the IDL, qmx-regsvr, a CMake package (find_package(VornQMX4800)) and a
# pkg-config file (pkg-config VornQMX4800).
#
#   include/VornQMX4800/   QmxAutomation.h, VornQMX4800.h
#   lib/                   libqmxautomation.so (clients link it), libVornQMX4800.so (loaded
#                          by the runtime through the class registry)
#   share/VornQMX4800/     VornQMX4800.idl
#   bin/                   qmx-regsvr
#
# Unless QMX_REGISTER_ON_INSTALL is off, installing (without DESTDIR) also
# registers the installed server in the system's registry, as a package's
# post-install step would; a staged install (DESTDIR) leaves that to the
# package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(QMX_REGISTER_ON_INSTALL "Register the installed server in the system's registry" ON)

set(QMX_INSTALL_INCLUDE ${CMAKE_INSTALL_INCLUDEDIR}/VornQMX4800)
set(QMX_INSTALL_CMAKE ${CMAKE_INSTALL_LIBDIR}/cmake/VornQMX4800)

set(QMX_CLIENT_INCLUDE ${PROJECT_BINARY_DIR}/include)
set_target_properties(qmx-regsvr PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
# The server finds the runtime beside it (a client has it loaded already).
set_target_properties(VornQMX4800 PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS qmx_automation_runtime EXPORT VornQMX4800Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${QMX_INSTALL_INCLUDE})
install(TARGETS VornQMX4800 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS qmx-regsvr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QMX_CLIENT_INCLUDE}/QmxAutomation.h ${QMX_CLIENT_INCLUDE}/VornQMX4800.h
        DESTINATION ${QMX_INSTALL_INCLUDE})
install(FILES ${QMX_CLIENT_INCLUDE}/VornQMX4800.idl
        DESTINATION ${CMAKE_INSTALL_DATADIR}/VornQMX4800)

install(EXPORT VornQMX4800Targets NAMESPACE VornQMX4800:: DESTINATION ${QMX_INSTALL_CMAKE})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VornQMX4800Config.cmake.in
  ${PROJECT_BINARY_DIR}/VornQMX4800Config.cmake
  INSTALL_DESTINATION ${QMX_INSTALL_CMAKE}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_DATADIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VornQMX4800ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VornQMX4800Config.cmake
        ${PROJECT_BINARY_DIR}/VornQMX4800ConfigVersion.cmake
        DESTINATION ${QMX_INSTALL_CMAKE})

configure_file(${PROJECT_SOURCE_DIR}/cmake/VornQMX4800.pc.in
  ${PROJECT_BINARY_DIR}/VornQMX4800.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/VornQMX4800.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(QMX_REGISTER_ON_INSTALL)
  install(CODE "
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
      set(_lib \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libVornQMX4800.so\")
      execute_process(COMMAND \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/qmx-regsvr\"
                              register \"\${_lib}\" RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(WARNING \"The server is installed but not registered for the system; \"
                        \"run qmx-regsvr register \${_lib} as root, or with --user for yourself.\")
      endif()
    endif()")
endif()
