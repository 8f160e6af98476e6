# Installs the build tree into a fresh prefix, then builds a small C program
# against the installed tree twice, through pkg-config and through
# find_package(vorpa), and runs both (and the installed command) on the
# bundled PRISM sample.
#
# Given: BUILD_DIR, SOURCE_DIR, WORK_DIR, C_COMPILER, SANITIZE (ON/OFF).

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${line}\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
  set(run_err "${err}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(sample ${SOURCE_DIR}/samples/prism/prm20160118t163646_rdn_ort.hdr)
set(consumer ${SOURCE_DIR}/tests/install/consumer)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# An instrumented library needs the sanitizer runtime in the program too.
set(cflags "")
if(SANITIZE)
  set(cflags "-fsanitize=address,undefined")
endif()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB libdirs LIST_DIRECTORIES true ${prefix}/lib*)
foreach(dir ${libdirs})
  if(EXISTS ${dir}/pkgconfig/vorpa.pc)
    set(libdir ${dir})
  endif()
endforeach()
if(NOT libdir)
  message(FATAL_ERROR "no lib*/pkgconfig/vorpa.pc under ${prefix}")
endif()
foreach(file ${prefix}/include/vorpa.h ${prefix}/bin/vorpa ${libdir}/libvorpa.so
             ${libdir}/cmake/vorpa/vorpaConfig.cmake
             ${libdir}/cmake/vorpa/vorpaConfigVersion.cmake)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The library carries its SONAME: libvorpa.so -> libvorpa.so.<major>.
file(GLOB sonames ${libdir}/libvorpa.so.[0-9])
if(NOT sonames)
  message(FATAL_ERROR "no libvorpa.so.<major> in ${libdir}")
endif()

set(expected "read_scene: 40 lines x 36 pixels x 30 bands, [0-9]+ geolocated pixels")

# 1. pkg-config.
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(pkg-config --cflags --libs vorpa)
string(STRIP "${run_out}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra UNIX_COMMAND "${cflags}")
run(${C_COMPILER} -std=c11 -Wall -Werror ${extra} ${consumer}/read_scene.c ${pc_flags}
    -Wl,-rpath,${libdir} -o ${WORK_DIR}/read_scene_pc)
run(${WORK_DIR}/read_scene_pc ${sample})
if(NOT run_err MATCHES "${expected}")
  message(FATAL_ERROR "pkg-config build printed:\n${run_err}")
endif()

# 2. find_package(vorpa).
run(${CMAKE_COMMAND} -S ${consumer} -B ${WORK_DIR}/consumer-build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_C_FLAGS=${cflags} -DCMAKE_EXE_LINKER_FLAGS=${cflags})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer-build)
run(${WORK_DIR}/consumer-build/read_scene ${sample})
if(NOT run_err MATCHES "${expected}")
  message(FATAL_ERROR "find_package build printed:\n${run_err}")
endif()

# 3. The installed command finds the installed library.
run(${prefix}/bin/vorpa info ${sample})
if(NOT run_out MATCHES "PRISM")
  message(FATAL_ERROR "installed vorpa info printed:\n${run_out}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "install test passed")
