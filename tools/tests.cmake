# Tests of the program, the Python package and the installed package, wired into CTest.
# The top level enables testing only after this folder is read, so enable it here too.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

set(RNNKIT_TESTS_DIR ${PROJECT_SOURCE_DIR}/tests)
set(RNNKIT_PYTHON /usr/bin/python3)

# Unit tests of the program's parts: tests/tools_*_test.cpp.
file(GLOB RNNKIT_TOOLS_TEST_SOURCES CONFIGURE_DEPENDS ${RNNKIT_TESTS_DIR}/tools_*_test.cpp)
add_executable(tools_unit_tests ${RNNKIT_TOOLS_TEST_SOURCES})
target_link_libraries(tools_unit_tests PRIVATE rnnkit_tools GTest::gtest GTest::gtest_main)
gtest_discover_tests(tools_unit_tests DISCOVERY_TIMEOUT 60)

# The program end to end: tests/tools_cli_test.py runs the built rnnkit.
# Each pytest run keeps its scratch files in the build tree and writes nothing to the sources.
add_test(NAME ToolsCommandLine
         COMMAND ${RNNKIT_PYTHON} -m pytest -q -p no:cacheprovider
                 --basetemp=${CMAKE_CURRENT_BINARY_DIR}/pytest-cli ${RNNKIT_TESTS_DIR}/tools_cli_test.py)
set_tests_properties(ToolsCommandLine PROPERTIES
  ENVIRONMENT "RNNKIT_CLI=$<TARGET_FILE:rnnkit_cli>;RNNKIT_LIBRARY=$<TARGET_FILE:rnnkit>;PYTHONPATH=${PROJECT_SOURCE_DIR}/python;PYTHONDONTWRITEBYTECODE=1"
  TIMEOUT 300)

# The Python package against the built library.
add_test(NAME PythonPackage
         COMMAND ${RNNKIT_PYTHON} -m pytest -q -p no:cacheprovider
                 --basetemp=${CMAKE_CURRENT_BINARY_DIR}/pytest-python
                 # the workflow and the fleet have tests of their own below and in forecast/
                 --ignore=${PROJECT_SOURCE_DIR}/python/tests/test_workflow.py
                 --ignore=${PROJECT_SOURCE_DIR}/python/tests/test_fleet.py
                 ${PROJECT_SOURCE_DIR}/python/tests)
set_tests_properties(PythonPackage PROPERTIES
  ENVIRONMENT "RNNKIT_LIBRARY=$<TARGET_FILE:rnnkit>;RNNKIT_FORECAST_LIBRARY=$<TARGET_FILE:rnnkit_forecast>;PYTHONPATH=${PROJECT_SOURCE_DIR}/python;PYTHONDONTWRITEBYTECODE=1"
  TIMEOUT 300)

# cmake --install into a temporary prefix, then the examples built against it with
# find_package and with pkg-config.
add_test(NAME InstalledPackage
         COMMAND ${CMAKE_COMMAND}
                 -DBUILD_DIR=${PROJECT_BINARY_DIR}
                 -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                 -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-test
                 -DGENERATOR=${CMAKE_GENERATOR}
                 -DC_COMPILER=${CMAKE_C_COMPILER}
                 -P ${RNNKIT_TESTS_DIR}/install/install_test.cmake)
set_tests_properties(InstalledPackage PROPERTIES TIMEOUT 300)

include(${CMAKE_CURRENT_SOURCE_DIR}/fleet_tests.cmake)
