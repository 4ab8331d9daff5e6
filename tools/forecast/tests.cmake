# Tests of the forecasting component: C++ (tests/forecast_*_test.cpp), the exports of
# librnnkit_forecast.so and the Python binding (python/tests/test_workflow.py).
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB RNNKIT_FORECAST_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/forecast_*_test.cpp)
add_executable(forecast_unit_tests ${RNNKIT_FORECAST_TEST_SOURCES})
target_include_directories(forecast_unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(forecast_unit_tests PRIVATE rnnkit_forecast_core GTest::gtest GTest::gtest_main)
gtest_discover_tests(forecast_unit_tests DISCOVERY_TIMEOUT 60)

# The C interface through the shared library, as a host links it.
add_executable(forecast_c_interface_test ${PROJECT_SOURCE_DIR}/tests/forecast_c_interface.cpp)
# The core's header-only table of limits (forecast/limits.h) is what the interface must answer.
target_include_directories(forecast_c_interface_test PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(forecast_c_interface_test PRIVATE rnnkit_forecast nlohmann_json::nlohmann_json GTest::gtest
                      GTest::gtest_main)
gtest_discover_tests(forecast_c_interface_test DISCOVERY_TIMEOUT 60)

add_executable(forecast_train_driver ${PROJECT_SOURCE_DIR}/tests/forecast_train_driver.cpp)
target_link_libraries(forecast_train_driver PRIVATE rnnkit_forecast_core)

add_test(NAME ForecastLibraryExports
         COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:rnnkit_forecast>
                 -DHEADER=${PROJECT_SOURCE_DIR}/include/rnnkit_forecast.h -DAPI=RNNKIT_FORECAST_API
                 -P ${PROJECT_SOURCE_DIR}/tests/check_exports.cmake)

add_test(NAME PythonWorkflow
         COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider
                 --basetemp=${CMAKE_CURRENT_BINARY_DIR}/pytest-workflow ${PROJECT_SOURCE_DIR}/python/tests/test_workflow.py)
set_tests_properties(PythonWorkflow PROPERTIES
  ENVIRONMENT "RNNKIT_LIBRARY=$<TARGET_FILE:rnnkit>;RNNKIT_FORECAST_LIBRARY=$<TARGET_FILE:rnnkit_forecast>;RNNKIT_FORECAST_DRIVER=$<TARGET_FILE:forecast_train_driver>;RNNKIT_CLI=$<TARGET_FILE:rnnkit_cli>;PYTHONPATH=${PROJECT_SOURCE_DIR}/python;PYTHONDONTWRITEBYTECODE=1"
  TIMEOUT 300)
