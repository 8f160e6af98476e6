# Installation: the library (with its SONAME links), vorpa.h, the `vorpa`
# command, a pkg-config file and a CMake package, so that other builds use
# the library with `pkg-config --cflags --libs vorpa` or
# `find_package(vorpa)` and `target_link_libraries(... vorpa::vorpa)`.
# Everything is placed relative to the prefix, so an installed tree can be
# moved.
include(CMakePackageConfigHelpers)

set(VORPA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorpa)

# The public header, named from here (a relative name would be taken from
# this folder).
set_target_properties(vorpa PROPERTIES
  PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/src/libvorpa/vorpa.h)
install(TARGETS vorpa EXPORT vorpaTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT vorpaTargets
  NAMESPACE vorpa::
  FILE vorpaTargets.cmake
  DESTINATION ${VORPA_CMAKE_DIR})

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/vorpaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vorpaConfig.cmake
  INSTALL_DESTINATION ${VORPA_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/vorpaConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vorpaConfig.cmake
              ${PROJECT_BINARY_DIR}/vorpaConfigVersion.cmake
  DESTINATION ${VORPA_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own folder.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VORPA_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(VORPA_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VORPA_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(VORPA_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
file(RELATIVE_PATH VORPA_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" VORPA_PC_TO_PREFIX "${VORPA_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vorpa.pc.in ${PROJECT_BINARY_DIR}/vorpa.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vorpa.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The installed command finds the installed library beside it.  pip's build
# (setup.py) puts the command in the environment's bin/ and the library in
# the package's folder, and names the run paths from one to the other
# (VORPA_COMMAND_RPATH, a list of $ORIGIN-relative folders).
if(TARGET vorpa-cli AND VORPA_COMMAND_RPATH)
  set_target_properties(vorpa-cli PROPERTIES INSTALL_RPATH "${VORPA_COMMAND_RPATH}"
                        BUILD_WITH_INSTALL_RPATH ON)
elseif(TARGET vorpa-cli)
  file(RELATIVE_PATH VORPA_BIN_TO_LIB "/prefix/${CMAKE_INSTALL_BINDIR}"
       "/prefix/${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(vorpa-cli PROPERTIES INSTALL_RPATH "\$ORIGIN/${VORPA_BIN_TO_LIB}")
endif()
