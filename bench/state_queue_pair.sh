#!/usr/bin/env bash
# Paired timings of the replays with a state queue, for one build or for
# builds side by side (an earlier one first, say), in alternation so that
# the machine's load falls on all alike:
#
#   bench/state_queue_pair.sh [BUILD...]     (default: build-bench)
#   BENCH_REPEAT=5                           rounds
#
# Each round times, for each build, a replay of 100,000 records of 512
# bytes with BatchSize=100 alone and with StateQueue as well, the same for
# 10,000 persistent records, and a state-queue resume of a 1 GiB file's last
# 1,000 records next to the same records replayed with FirstRecord and to
# cat of the file. Prints one line a run: build, run, wall seconds, user and
# system seconds. Needs about 2.5 GB of disk under build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
rounds=${BENCH_REPEAT:-5}
builds=("$@")
if ((${#builds[@]} == 0)); then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target msgreplay localqm >/dev/null
  builds=("$top/build-bench")
fi
mkdir -p "$top/build-bench"
work=$(mktemp -d "$top/build-bench/pair.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

big=9572
n_resume=$(((1 << 30) / (big + 432)))
n_tail=1000
first=${builds[0]}
"$first/localqm" generate state.buf 100000 --size 512 >/dev/null
"$first/localqm" generate pstate.buf 10000 --size 512 --persistent >/dev/null
"$first/localqm" generate resume.buf "$n_resume" --size $big >/dev/null
# The job's first part stops at a damaged length where the last records begin.
head -c $(((n_resume - n_tail) * (big + 432))) resume.buf >job.buf
printf '\377\377\377\377' >>job.buf

settings() {  # settings NAME BUFFER_FILE [LINE...]
  local name=$1 file=$2
  shift 2
  printf 'MessageBufferFile=%s\nInQueue=STATE.IN\nOutQueue=REPLIES\nQueueMgr=BENCH.QM\n' "$file" >"$name.ini"
  printf '%s\n' "$@" >>"$name.ini"
}
settings batch state.buf BatchSize=100
settings queue state.buf BatchSize=100 StateQueue=STATE.Q
settings pbatch pstate.buf BatchSize=100
settings pqueue pstate.buf BatchSize=100 StateQueue=STATE.Q
settings resume job.buf StateQueue=STATE.Q
settings firstrecord job.buf BatchSize=100 FirstRecord=$((n_resume - n_tail + 1))

use() {  # use BUILD_INDEX: sets build and its queue manager's root
  build=${builds[$1]}
  export LOCALQM_ROOT=$work/qmgrs$1
}
for i in "${!builds[@]}"; do
  use "$i"
  "$build/localqm" create BENCH.QM >/dev/null
  for q in STATE.IN STATE.Q; do
    "$build/localqm" define BENCH.QM $q --max-depth 1000000 --max-msg-length 100000 >/dev/null
  done
  "$build/msgreplay" resume.ini >/dev/null 2>&1 || true
  cp -a "$LOCALQM_ROOT/BENCH.QM.qmgr/STATE.Q.queue" state_kept$i
done
mv resume.buf job.buf  # mended: the same first bytes, and the last records

clear() {
  "$build/localqm" clear BENCH.QM STATE.IN >/dev/null
  "$build/localqm" clear BENCH.QM STATE.Q >/dev/null
  sync
}
timed() {  # timed LABEL COMMAND...
  /usr/bin/time -f "$label $1 %e s %U+%S" -o time.txt "${@:2}" >out.txt 2>&1 ||
    { echo "$label $1 failed:"; tail -3 out.txt; exit 1; }
  cat time.txt
}
for ((r = 1; r <= rounds; r++)); do
  for i in "${!builds[@]}"; do
    use "$i"
    label=$(basename "$(dirname "$build")")/$(basename "$build")
    for run in batch queue pbatch pqueue; do
      clear
      timed $run "$build/msgreplay" $run.ini
    done
    clear
    rm -rf "$LOCALQM_ROOT/BENCH.QM.qmgr/STATE.Q.queue"
    cp -a state_kept$i "$LOCALQM_ROOT/BENCH.QM.qmgr/STATE.Q.queue"
    timed resume "$build/msgreplay" resume.ini
    grep -q "resuming after record $((n_resume - n_tail))" out.txt || { echo "the resume did not resume"; exit 1; }
    clear
    timed firstrecord "$build/msgreplay" firstrecord.ini
  done
  label=cat timed file cat job.buf
done
