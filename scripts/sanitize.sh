#!/usr/bin/env bash
# Builds the whole project under AddressSanitizer and UndefinedBehaviorSanitizer (recovery
# off, leak checking on) and runs the whole test suite; with clang, also builds the libFuzzer
# targets and runs each over the kept crashers; then builds the library's threads test and
# the forecasting ensemble's member threads under ThreadSanitizer and runs them. Any report
# fails the script.
#   scripts/sanitize.sh            build folders build-asan, build-fuzz and build-tsan in the project
#   RNNKIT_ASAN_BUILD=... RNNKIT_FUZZ_BUILD=... RNNKIT_TSAN_BUILD=... RNNKIT_JOBS=... override the folders and -j
#   CXX=clang++ CC=clang scripts/sanitize.sh   the same with clang (shared sanitizer runtime), as CI runs it
set -euo pipefail
cd "$(dirname "$0")/.."
asan_build=${RNNKIT_ASAN_BUILD:-build-asan}
tsan_build=${RNNKIT_TSAN_BUILD:-build-tsan}
fuzz_build=${RNNKIT_FUZZ_BUILD:-build-fuzz}
jobs=${RNNKIT_JOBS:-2}
start=$SECONDS

# Tests whose own program is not instrumented: the Python interpreter and the toolchain
# load or link the instrumented library. They need the runtime preloaded, and the leaks of
# those programs themselves (everything under /usr/bin and gcc's own folder, and, as clang's
# runtime sees them with shorter stacks, numpy's modules and the linker's libbfd) are not ours.
hosted='^(ToolsCommandLine|PythonPackage|PythonWorkflow|InstalledPackage)$'
# The fleet only drives Dask processes around the same calls PythonWorkflow covers; a cluster
# of interpreters under the sanitizer runtime adds minutes and finds nothing of ours.
ordinary_only='^PythonFleet$'

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole suite"
# The benchmarks hold no tests; leaving them out shortens the build.
cmake -S . -B "$asan_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRNNKIT_SANITIZE=ON -DRNNKIT_BUILD_BENCH=OFF >/dev/null
cmake --build "$asan_build" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$asan_build" --output-on-failure -j "$jobs" -E "$hosted|$ordinary_only"
# Leaks of the system's own programs and Python modules (numpy, kiwisolver under matplotlib,
# OpenSSL under Dask) are theirs; the project's libraries live elsewhere and stay checked.
printf 'leak:/usr/bin/\nleak:/usr/lib/gcc/\nleak:/usr/lib/python3/dist-packages/\nleak:libbfd\nleak:libcrypto\nleak:libssl\n' \
  > "$asan_build/host-leaks.supp"
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$asan_build/CMakeCache.txt")
case "$("$compiler" --version)" in *clang*) clang=yes ;; *) clang=no ;; esac
if [ "$clang" = yes ]; then
  runtime="$("$compiler" -print-runtime-dir)/libclang_rt.asan-x86_64.so"
else
  runtime=$("$compiler" -print-file-name=libasan.so)
fi
# The C++ runtime is preloaded too: the sanitizer's exception interceptor looks up the real
# __cxa_throw once at start, and an interpreter that loads C++ only later would crash on the
# first exception thrown inside the forecasting library.
cxx_runtime=$("$compiler" -print-file-name=libstdc++.so.6)
LD_PRELOAD="$runtime $cxx_runtime" \
LSAN_OPTIONS=suppressions=$(cd "$asan_build" && pwd)/host-leaks.supp:print_suppressions=0 \
  ctest --test-dir "$asan_build" --output-on-failure -j "$jobs" -R "$hosted" --no-tests=ignore
unset ASAN_OPTIONS UBSAN_OPTIONS
echo "ASan/UBSan part took $((SECONDS - start)) s"

if [ "$clang" = yes ]; then
  echo "== libFuzzer targets: built, and each run once over the kept crashers"
  fuzz_start=$SECONDS
  cmake -S tests/fuzz -B "$fuzz_build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
  cmake --build "$fuzz_build" -j "$jobs"
  # The replay tests above already ran the corpus through the same checks; this shows the
  # libFuzzer builds link and run. Their processes end without destructors: the targets'
  # scratch files go to a folder of our own.
  fuzz_scratch=$(mktemp -d)
  for target in load_weights round_trip; do
    TMPDIR="$fuzz_scratch" ASAN_OPTIONS=detect_leaks=1 \
      "$fuzz_build/fuzz_$target" -runs=0 -close_fd_mask=2 tests/fuzz/crashers
  done
  rm -rf "$fuzz_scratch"
  echo "Fuzz targets took $((SECONDS - fuzz_start)) s"
fi

echo "== ThreadSanitizer: the library's threads test and the forecasting ensemble's member threads"
tsan_start=$SECONDS
# clang's ThreadSanitizer runtime works only linked into the program (its shared copy crashes
# at start), so the shared library leaves the runtime's symbols to the program: "-z undefs",
# placed last among the libraries, lifts the library's --no-undefined for this build only.
tsan_libraries=
[ "$clang" = yes ] && tsan_libraries=-Wl,-z,undefs
cmake -S . -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRNNKIT_BUILD_BENCH=OFF \
      -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
      -DCMAKE_CXX_STANDARD_LIBRARIES="$tsan_libraries" >/dev/null
cmake --build "$tsan_build" -j "$jobs" --target api_test_threads forecast_unit_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
"$tsan_build/tests/api_test_threads"
"$tsan_build/tools/forecast/forecast_unit_tests" --gtest_filter='ForecastWorkflowTest.EnsembleIsIndependentOfTheThreadCount'
echo "ThreadSanitizer part took $((SECONDS - tsan_start)) s; sanitizers took $((SECONDS - start)) s in all"
