# Installs the built project into a temporary prefix, then builds the examples against it:
# the C and C++ programs through find_package(rnnkit CONFIG), the example C program and the
# README's C program through pkg-config, and runs them all and the installed rnnkit program.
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

# The pkg-config route exactly as the README gives it: PKG_CONFIG_PATH for the build, and
# nothing for the run (the .pc file's rpath finds the library; LD_LIBRARY_PATH stays unset).
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
unset(ENV{LD_LIBRARY_PATH})
execute_process(COMMAND ${PKG_CONFIG} --libs rnnkit OUTPUT_VARIABLE libs RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know rnnkit")
endif()
if(NOT libs MATCHES "-Wl,-rpath,")
  message(FATAL_ERROR "pkg-config --libs rnnkit gives no rpath: ${libs}")
endif()
function(build_with_pkg_config source binary)
  run(sh -c "\"$1\" \"$2\" $(pkg-config --cflags --libs rnnkit) -lm -o \"$3\"" sh ${C_COMPILER} ${source} ${binary})
endfunction()

# The README's C program, taken from the README itself so that the text stays true.
file(READ ${SOURCE_DIR}/README.md readme)
string(REGEX MATCH "```c\n([^`]*)```" snippet "${readme}")
set(snippet "${CMAKE_MATCH_1}")
if(NOT snippet MATCHES "#include \"rnnkit.h\"")
  message(FATAL_ERROR "README.md: the first C block does not include rnnkit.h:\n${snippet}")
endif()
file(WRITE ${WORK_DIR}/readme_host.c "${snippet}")
build_with_pkg_config(${WORK_DIR}/readme_host.c ${WORK_DIR}/readme_host)
build_with_pkg_config(${SOURCE_DIR}/examples/c/train_and_recall.c ${WORK_DIR}/pkg_config_example)
run(${WORK_DIR}/pkg_config_example ${WORK_DIR}/pkg-config-weights.txt)
execute_process(COMMAND ${WORK_DIR}/readme_host ${WORK_DIR}/pkg-config-weights.txt RESULT_VARIABLE result
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output MATCHES "^[-0-9.e+]+ [-0-9.e+]+\n$")
  message(FATAL_ERROR "the README's C program answered ${result}: ${output}")
endif()

# The Python package as the README installs it: its shell block run as written, in a virtual
# environment, on a copy of python/ (the build writes beside the sources) bundling the
# installed libraries. Then the installed package, fleet included, used from outside the sources.
string(REGEX MATCH "```sh\n([^`]*-m venv[^`]*)```" snippet "${readme}")
set(snippet "${CMAKE_MATCH_1}")
if(NOT snippet MATCHES "pip install")
  message(FATAL_ERROR "README.md: no shell block creates a virtual environment and installs the package")
endif()
string(REPLACE "ENV" "${WORK_DIR}/venv" snippet "${snippet}")
file(WRITE ${WORK_DIR}/readme_install.sh "set -e\n${snippet}")
file(COPY ${SOURCE_DIR}/python DESTINATION ${WORK_DIR} PATTERN "__pycache__" EXCLUDE PATTERN "build" EXCLUDE
     PATTERN "*.egg-info" EXCLUDE)
file(GLOB core ${libdir}/librnnkit.so.1)
file(GLOB forecast ${libdir}/librnnkit_forecast.so.1)
set(ENV{RNNKIT_LIBRARY} ${core})
set(ENV{RNNKIT_FORECAST_LIBRARY} ${forecast})
set(ENV{PIP_NO_CACHE_DIR} 1)
unset(ENV{PYTHONPATH})
run(sh ${WORK_DIR}/readme_install.sh WORKING_DIRECTORY ${WORK_DIR})
unset(ENV{RNNKIT_LIBRARY})
unset(ENV{RNNKIT_FORECAST_LIBRARY})
file(REMOVE_RECURSE ${WORK_DIR}/python)
file(MAKE_DIRECTORY ${WORK_DIR}/elsewhere)
set(venv_python ${WORK_DIR}/venv/bin/python)
execute_process(COMMAND ${venv_python} -c
  "import rnnkit, rnnkit.fleet, numpy as np\nprint(rnnkit.__file__)\nt = np.arange(300)\nnp.savetxt('series.csv', np.column_stack([np.sin(t / 6), np.cos(t / 9) + t / 300]), delimiter=',', header='a,b', comments='')"
  WORKING_DIRECTORY ${WORK_DIR}/elsewhere RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output MATCHES "^${WORK_DIR}/venv/")
  message(FATAL_ERROR "the installed package does not import from the environment (${result}): ${output}")
endif()
run(${venv_python} -m rnnkit.fleet train series.csv --epochs 20 --ensemble 1 --seed 1 --workers 1 --progress none
    -o models WORKING_DIRECTORY ${WORK_DIR}/elsewhere)
foreach(file models/a/manifest.json models/b/manifest.json models/fleet-summary.csv)
  if(NOT EXISTS ${WORK_DIR}/elsewhere/${file})
    message(FATAL_ERROR "the installed fleet wrote no ${file}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
