#!/usr/bin/env bash
# Builds the whole project under AddressSanitizer and UndefinedBehaviorSanitizer (recovery
# off, leak checking on) and runs the whole test suite; then builds the threads test under
# ThreadSanitizer and runs it. Any report fails the script.
#   scripts/sanitize.sh            build folders build-asan and build-tsan in the project
#   RNNKIT_ASAN_BUILD=... RNNKIT_TSAN_BUILD=... RNNKIT_JOBS=... override the folders and -j
#   CXX=clang++ CC=clang scripts/sanitize.sh   the same with clang (shared sanitizer runtime)
set -euo pipefail
cd "$(dirname "$0")/.."
asan_build=${RNNKIT_ASAN_BUILD:-build-asan}
tsan_build=${RNNKIT_TSAN_BUILD:-build-tsan}
jobs=${RNNKIT_JOBS:-2}
start=$SECONDS

# Tests whose own program is not instrumented: the Python interpreter and the toolchain
# load or link the instrumented library. They need the runtime preloaded, and the leaks of
# those programs themselves (everything under /usr/bin and gcc's own folder) are not ours.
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
printf 'leak:/usr/bin/\nleak:/usr/lib/gcc/\n' > "$asan_build/host-leaks.supp"
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$asan_build/CMakeCache.txt")
case "$("$compiler" --version)" in
  *clang*) runtime="$("$compiler" -print-runtime-dir)/libclang_rt.asan-x86_64.so" ;;
  *) runtime=$("$compiler" -print-file-name=libasan.so) ;;
esac
# The C++ runtime is preloaded too: the sanitizer's exception interceptor looks up the real
# __cxa_throw once at start, and an interpreter that loads C++ only later would crash on the
# first exception thrown inside the forecasting library.
cxx_runtime=$("$compiler" -print-file-name=libstdc++.so.6)
LD_PRELOAD="$runtime $cxx_runtime" \
LSAN_OPTIONS=suppressions=$(cd "$asan_build" && pwd)/host-leaks.supp:print_suppressions=0 \
  ctest --test-dir "$asan_build" --output-on-failure -j "$jobs" -R "$hosted" --no-tests=ignore
unset ASAN_OPTIONS UBSAN_OPTIONS
echo "ASan/UBSan part took $((SECONDS - start)) s"

echo "== ThreadSanitizer: threads test"
tsan_start=$SECONDS
cmake -S . -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DRNNKIT_BUILD_BENCH=OFF -DRNNKIT_BUILD_TOOLS=OFF \
      -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$tsan_build" -j "$jobs" --target api_test_threads
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$tsan_build/tests/api_test_threads"
echo "ThreadSanitizer part took $((SECONDS - tsan_start)) s; sanitizers took $((SECONDS - start)) s in all"
