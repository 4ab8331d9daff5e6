#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs one of them on one core.
#   tests/fuzz/run_fuzzer.sh [load_weights|round_trip|series_reader|model_folder] [seconds]
# The generated seeds and the target's corpus (tests/fuzz/corpus for the weight-file targets,
# tests/fuzz/corpus-TARGET for the readers) start the run; new coverage (inputs of up to 64 KiB)
# is merged back into that corpus, and any crashing input is kept in tests/fuzz/crashers, where
# the replay tests pick it up.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
target=${1:-load_weights}
seconds=${2:-600}
build=${RNNKIT_FUZZ_BUILD:-/tmp/rnnkit-build-fuzz}
case "$target" in
  load_weights|round_trip) corpus="$here/corpus"; options=(-dict="$here/weight_file.dict") ;;
  series_reader|model_folder) corpus="$here/corpus-$target"; options=() ;;
  *) echo "unknown target: $target" >&2; exit 2 ;;
esac

# The fuzzer runtime comes with Debian's compiler-rt package.
need=()
command -v clang++ >/dev/null || need+=(clang)
[ -n "$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null)" ] || need+=(libclang-rt-dev)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j1 --target "fuzz_$target" "fuzz_replay_$target"

# Every input is written to a scratch file and read back: keep them on a memory file system
# when there is one, in a folder removed at the end (libFuzzer's processes end without
# running destructors, so the targets cannot clean up themselves).
scratch_root=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_root=/dev/shm
work=$(mktemp -d -p "$scratch_root")
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
"$build/fuzz_replay_$target" --write-seeds "$work/seeds"
mkdir -p "$work/corpus" "$corpus" "$here/crashers"

status=0
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
"$build/fuzz_$target" "$work/corpus" "$corpus" "$work/seeds" \
  "${options[@]}" -max_len=65536 -timeout=60 -rss_limit_mb=2048 \
  -max_total_time="$seconds" -close_fd_mask=2 -print_final_stats=1 \
  -artifact_prefix="$here/crashers/$target-" || status=$?

"$build/fuzz_$target" -merge=1 -max_len=65536 "$corpus" "$work/corpus" 2>&1 | tail -n 2
exit $status
