#!/usr/bin/env bash
# Builds every fuzz target of targets.txt, or the ones named, with clang 14
# (libFuzzer, ASan, UBSan) and runs each for FUZZ_SECONDS seconds (default
# 30) from its seed corpus. Fails if a target fails to build or finds a
# crash, a leak or a broken property; the input that did it is left in
# fuzz/artifacts/<target>/.
#
#   FUZZ_SECONDS=600 fuzz/run.sh               all targets, ten minutes each
#   FUZZ_SECONDS=3600 fuzz/run.sh pool_fuzz    one target
#   FUZZ_JOBS=4 fuzz/run.sh ini_lines_fuzz     four fuzzing processes at once
#
# New inputs go to fuzz/build/corpus/<target>/, never to the checked-in
# seeds; fold the interesting ones back with libFuzzer's -merge=1.
set -euo pipefail
cd "$(dirname "$0")"

seconds=${FUZZ_SECONDS:-30}
jobs=${FUZZ_JOBS:-1}
targets=("$@")
if [ $# -eq 0 ]; then
  # Every target of targets.txt: the first word of each line that is not
  # blank or a comment.
  while read -r target _ || [ -n "$target" ]; do
    case $target in '' | '#'*) continue ;; esac
    targets+=("$target")
  done < targets.txt
fi

compiler_rt_present() {
  [ -f "$(clang-14 -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a" ]
}

if ! command -v clang++-14 >/dev/null || ! compiler_rt_present; then
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=sudo
  fi
  $sudo_cmd apt-get update
  $sudo_cmd apt-get install -y clang-14 libclang-rt-14-dev
fi

cmake -S . -B build -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build --target "${targets[@]}" -j "${FUZZ_BUILD_JOBS:-4}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

here=$(pwd)
failed=()
for target in "${targets[@]}"; do
  mkdir -p "build/corpus/$target" "artifacts/$target" "corpus/$target"
  echo "== $target: ${seconds}s"
  parallel=()
  if [ "$jobs" -gt 1 ]; then
    parallel=(-jobs="$jobs" -workers="$jobs")
  fi
  # From inside build/, where parallel jobs leave their logs. The scratch
  # corpus comes first: libFuzzer writes new inputs only there.
  if ! (cd build && "./$target" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
      "${parallel[@]}" -artifact_prefix="$here/artifacts/$target/" \
      "corpus/$target" "$here/corpus/$target"); then
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing passed: ${targets[*]}"
