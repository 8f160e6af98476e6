# The installed tree used from other builds: a script test that installs into
# a temporary prefix and builds a C program against it (pkg-config and
# find_package).
add_test(NAME install_and_use
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install_and_use
    -DC_COMPILER=${CMAKE_C_COMPILER}
    -DSANITIZE=${VORPA_SANITIZE}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/install/install_test.cmake)
set_tests_properties(install_and_use PROPERTIES TIMEOUT 300)
