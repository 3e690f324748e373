#!/usr/bin/env bash
# Builds the libFuzzer programs with clang (the fuzz preset, in build-fuzz)
# and runs each for a bounded time (ctest --preset fuzz):
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# SECONDS defaults to 60 per target; the targets default to every one with
# a seed folder (fuzz/corpus/TARGET). Each starts from its seeds and
# regression inputs (fuzz/regressions/TARGET); what it learns goes to
# build-fuzz/corpus/TARGET, outside the repo. An input that makes a target
# fail is written to fuzz/regressions/TARGET/: commit it with the fix, and
# every test build replays it from then on (fuzz/run_fuzzer.cmake).
# It builds with whichever clang is installed (clang++, else the newest
# clang++-N; FUZZ_CXX and FUZZ_CC choose another) and needs that version's
# runtime, libFuzzer and the sanitizers (Debian: libclang-rt-N-dev).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/fuzz-clang.sh
if [[ -z $FUZZ_CXX ]]; then
  echo "fuzz.sh: needs clang (Debian: clang, and libclang-rt-N-dev for its version N)" >&2
  exit 1
fi
if ! fuzz_runtime_links; then
  echo "fuzz.sh: $FUZZ_CXX cannot link a libFuzzer program: install its runtime" \
       "(Debian: libclang-rt-$(fuzz_clang_major)-dev)" >&2
  exit 1
fi

seconds=${1:-60}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

cmake --preset fuzz -DCMAKE_C_COMPILER="$FUZZ_CC" -DCMAKE_CXX_COMPILER="$FUZZ_CXX" >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"
names=$(IFS='|' && echo "${targets[*]}")
FUZZ_SECONDS=$seconds ctest --preset fuzz -R "^fuzz_($names)\$"
