# Installs the built project into a temporary prefix, then builds the examples against it:
# the C and C++ programs through find_package(rnnkit CONFIG), the C program once more
# through pkg-config, and runs all three and the installed rnnkit program.
# Run with: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=...
#                 -P install_test.cmake
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}\n${output}")
  endif()
  message(STATUS "${output}")
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The library with its SONAME links, the header, the package files and the program.
file(GLOB_RECURSE libraries LIST_DIRECTORIES false ${prefix}/*/librnnkit.so*)
list(LENGTH libraries count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "expected librnnkit.so, .so.1 and .so.1.0.0, found: ${libraries}")
endif()
foreach(library IN LISTS libraries)
  get_filename_component(name ${library} NAME)
  get_filename_component(libdir ${library} DIRECTORY)
  if(name STREQUAL "librnnkit.so")
    file(READ_SYMLINK ${library} target)
    if(NOT target STREQUAL "librnnkit.so.1")
      message(FATAL_ERROR "librnnkit.so points to ${target}")
    endif()
  elseif(name STREQUAL "librnnkit.so.1")
    file(READ_SYMLINK ${library} target)
    if(NOT target STREQUAL "librnnkit.so.1.0.0")
      message(FATAL_ERROR "librnnkit.so.1 points to ${target}")
    endif()
  endif()
endforeach()
foreach(file include/rnnkit.h bin/rnnkit)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(file cmake/rnnkit/rnnkitConfig.cmake cmake/rnnkit/rnnkitConfigVersion.cmake
             cmake/rnnkit/rnnkitTargets.cmake pkgconfig/rnnkit.pc)
  if(NOT EXISTS ${libdir}/${file})
    message(FATAL_ERROR "not installed: ${libdir}/${file}")
  endif()
endforeach()
run(${prefix}/bin/rnnkit --version)

# A consumer project with find_package: the examples folder as it is.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/examples -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/examples)
run(${WORK_DIR}/examples/train_and_recall ${WORK_DIR}/example-weights.txt)
run(${WORK_DIR}/examples/sensitivity_and_invert ${WORK_DIR}/example-weights.txt)

# The same C program built by hand with the flags pkg-config gives.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs rnnkit RESULT_VARIABLE result OUTPUT_VARIABLE flags
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know rnnkit")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} ${SOURCE_DIR}/examples/c/train_and_recall.c ${flags} -lm -o ${WORK_DIR}/pkg_config_example)
set(ENV{LD_LIBRARY_PATH} ${libdir})
run(${WORK_DIR}/pkg_config_example ${WORK_DIR}/pkg-config-weights.txt)
file(REMOVE_RECURSE ${WORK_DIR})
