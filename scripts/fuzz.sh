#!/usr/bin/env bash
# Builds the libFuzzer programs with clang in build-fuzz and runs each for a
# bounded time:
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# SECONDS defaults to 60 per target; the targets default to every one with
# a seed folder (fuzz/corpus/TARGET). Each starts from
# its seeds (fuzz/corpus/TARGET) and regression inputs (fuzz/regressions/
# TARGET); what it learns goes to build-fuzz/corpus/TARGET, outside the repo.
# An input that makes a target fail is written to fuzz/regressions/TARGET/:
# commit it with the fix, and every test build replays it from then on.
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

# Only the fuzz programs: no tests, so no test library is needed.
CC=$FUZZ_CC CXX=$FUZZ_CXX cmake -S . -B build-fuzz -G Ninja -DMSGREPLAY_FUZZ=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}"

for target in "${targets[@]}"; do
  echo "== fuzz_$target for ${seconds}s"
  mkdir -p "build-fuzz/corpus/$target" "fuzz/regressions/$target"
  build-fuzz/fuzz/"fuzz_$target" \
    -max_total_time="$seconds" -timeout=10 -max_len=12000 \
    -print_final_stats=1 \
    -artifact_prefix="fuzz/regressions/$target/" \
    "build-fuzz/corpus/$target" "fuzz/corpus/$target" "fuzz/regressions/$target" \
    2>"build-fuzz/fuzz_$target.log" || {
      tail -n 60 "build-fuzz/fuzz_$target.log"
      echo "fuzz.sh: fuzz_$target failed; the input is in fuzz/regressions/$target/" >&2
      exit 1
    }
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' \
    "build-fuzz/fuzz_$target.log" || true
done
