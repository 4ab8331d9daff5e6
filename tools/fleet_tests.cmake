# The fleet (python3 -m rnnkit.fleet) on a Dask scheduler and two worker processes that the
# tests start and stop on 127.0.0.1. Included from tools/tests.cmake after the other tests.
if(NOT DEFINED RNNKIT_PYTHON)
  set(RNNKIT_PYTHON /usr/bin/python3)
endif()
add_test(NAME PythonFleet
         COMMAND ${RNNKIT_PYTHON} -m pytest -q -p no:cacheprovider
                 --basetemp=${CMAKE_CURRENT_BINARY_DIR}/pytest-fleet
                 ${PROJECT_SOURCE_DIR}/python/tests/test_fleet.py)
# The cluster's workers use the cores; other tests would only slow them down.
set_tests_properties(PythonFleet PROPERTIES
  ENVIRONMENT "RNNKIT_CLI=$<TARGET_FILE:rnnkit_cli>;RNNKIT_LIBRARY=$<TARGET_FILE:rnnkit>;RNNKIT_FORECAST_LIBRARY=$<TARGET_FILE:rnnkit_forecast>;PYTHONPATH=${PROJECT_SOURCE_DIR}/python;PYTHONDONTWRITEBYTECODE=1"
  TIMEOUT 300
  RUN_SERIAL TRUE)
