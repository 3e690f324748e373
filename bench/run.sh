#!/usr/bin/env bash
# The replay benchmark: builds the bench preset (Release, in build-bench/),
# then measures in one run on this machine what a replay costs next to the
# least that any replay onto a file-backed queue must do, and prints each
# figure with its ratio and target. Takes some minutes; not part of the
# tests.
#
# Replays in syncpoint batches (BatchSize) are measured too where this tree's
# msgreplay commits and its localqm keeps units of work; otherwise those
# figures are skipped, and the report says so and why. So are msgsave's
# (a Move of the records a replay put, and its peak memory), where this
# tree's localqm takes messages off a queue.
#
#   bench/run.sh                  everything
#   BENCH_REPEAT=9 bench/run.sh   more runs of each timed figure (median kept)
#   BENCH_SCALE=10 bench/run.sh   record counts divided by 10, for a quick try
#   BENCH_BASELINE=/other/build/msgreplay bench/run.sh
#                                 also times that msgreplay (an earlier build)
#                                 in each non-persistent round, for a paired
#                                 before/after ratio that the machine's load
#                                 affects far less than two separate runs
#
# Work files (about 2.5 GB at full scale, a 10 GB queue for a moment when
# batches are measured, and 2 GB for a resume with a state queue) go to a
# folder under build-bench/, on the disk the repository is on, and are
# removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
repeat=${BENCH_REPEAT:-5}
scale=${BENCH_SCALE:-1}
baseline=${BENCH_BASELINE:-}
if [[ -n $baseline ]]; then
  baseline=$(realpath "$baseline")
  [[ -x $baseline ]] || { echo "run.sh: $baseline is not a program" >&2; exit 1; }
fi

cmake --preset bench >/dev/null
cmake --build --preset bench --target msgreplay msgsave localqm \
  replay_floor measure put_clock readers_bench >/dev/null
bin=$top/build-bench
tools=$bin/bench
# The driver linked with the recording MQI, to see whether it commits.
recording=$bin/tests/msgreplay_recording
cmake --build --preset bench --target msgreplay_recording >/dev/null 2>&1 || rm -f "$recording"

work=$(mktemp -d "$bin/work.XXXXXX")
generator=  # a generator writing into a pipe, while there is one
trap '[[ -z $generator ]] || kill "$generator" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
mkdir r
export LOCALQM_ROOT=$work/qmgrs

n_main=$((200000 / scale))
n_persistent=$((2000 / scale))
n_depth=$((1000000 / scale))
n_small=1000
slice=$((n_depth / 10))
size=512
batch=1000                             # BatchSize of the timed batch runs
n_pbatch=$((20000 / scale))            # persistent records replayed in batches
big=9572                               # data bytes of a 10,000-byte record
n_mem=10000                            # records behind the smaller memory figure
n_mem_large=$((1000000 / scale))       # and the larger one
n_save=$((100000 / scale))             # records a replay puts and msgsave moves
save_batch=100                         # BatchSize of both
n_save_mem=10000                       # messages behind msgsave's smaller
n_save_mem_large=$((1000000 / scale))  # and larger memory figure
save_mem_size=100                      # their data bytes
n_state=$((100000 / scale))            # records replayed with a state queue
n_pstate=$((10000 / scale))            # persistent ones
n_resume=$(((1 << 30) / (big + 432) / scale))  # records of 10,004 bytes: 1 GiB
n_tail=$((n_resume < 2000 ? n_resume / 2 : 1000))  # the records a resume puts

note() { printf '%s\n' "$*" >&2; }
fail() {
  note "run.sh: $*"
  exit 1
}

# --- the machine -------------------------------------------------------------
echo "== Machine"
echo "cpu:    $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores"
echo "memory: $(free -g | awk '/^Mem:/ {print $2 " GiB total, " $7 " GiB available"}')"
disk=$(df --output=source "$work" | tail -1)
dev=$(basename "$disk")
echo "disk:   $disk ($(df --output=fstype "$work" | tail -1)," \
  "rotational=$(cat "/sys/block/$dev/queue/rotational" 2>/dev/null || echo ?))," \
  "$(df -h --output=avail "$work" | tail -1 | tr -d ' ') free"
# How much other work competed for the processors (load, and the share of
# the last minute in which some task waited for one).
contention() {
  local pressure
  pressure=$(sed -n 's/^some avg10=[^ ]* avg60=\([^ ]*\).*/\1/p' /proc/pressure/cpu 2>/dev/null)
  echo "load $(cut -d' ' -f1-3 /proc/loadavg), cpu pressure ${pressure:-?}% over 60 s"
}
echo "kernel: $(uname -r)"
[[ -z $baseline ]] || echo "baseline: $baseline"
echo "before: $(contention)"

# --- inputs --------------------------------------------------------------------
note "generating buffer files"
generate() { "$bin/localqm" generate "$@" >/dev/null; }  # generate FILE N [OPTION...]
generate main.buf "$n_main" --size "$size"
generate persistent.buf "$n_persistent" --size "$size" --persistent
generate depth.buf "$n_depth" --size "$size"
generate small.buf "$n_small" --size "$size"

"$bin/localqm" create BENCH.QM >/dev/null
depth_of() { "$bin/localqm" list BENCH.QM | awk -v q="$1" '$1 == q {print $2}'; }
for q in MAIN PERSISTENT DEPTH SMALL; do
  "$bin/localqm" define BENCH.QM $q.IN --max-depth $((n_depth + n_main)) >/dev/null
done
settings() {  # settings NAME QUEUE BUFFER_FILE [LINE...]: writes NAME.ini
  local name=$1 queue=$2 file=$3
  shift 3
  {
    printf 'MessageBufferFile=%s\nInQueue=%s\nOutQueue=REPLIES\nQueueMgr=BENCH.QM\n' \
      "$file" "$queue"
    [[ $# == 0 ]] || printf '%s\n' "$@"
  } >"$name.ini"
}
settings MAIN.IN MAIN.IN main.buf
settings PERSISTENT.IN PERSISTENT.IN persistent.buf
settings DEPTH.IN DEPTH.IN depth.buf
settings SMALL.IN SMALL.IN small.buf

# --- can this tree replay in batches? ---------------------------------------------
# Both halves must be there: localqm's MQCMIT (linked into msgreplay), and a
# driver that, given BatchSize, commits (seen through the recording MQI: 3
# records in batches of 2 make 2 commits). Then one short persistent replay
# in batches onto localqm must put every record.
batch_check() {  # prints why batches cannot be measured; nothing when they can
  # (grep without -q: under pipefail, nm cut short by grep's early exit fails)
  if ! nm --defined-only "$bin/msgreplay" 2>/dev/null | grep -E ' T _?MQCMIT(@|$)' >/dev/null; then
    echo "this tree's localqm has no MQCMIT"
    return
  fi
  generate check.buf 3 --size 10 --persistent
  settings check CHECK.IN check.buf BatchSize=2
  local commits=0
  if [[ -x $recording ]]; then
    rm -f check.log
    RECORDING_MQI_LOG=$work/check.log "$recording" check.ini >/dev/null 2>&1 || true
    commits=$(grep -c '^MQCMIT ' check.log 2>/dev/null || true)
  fi
  if [[ ${commits:-0} != 2 ]]; then
    echo "this tree's msgreplay does not commit in batches (BatchSize=2 over 3 records: ${commits:-0} MQCMIT calls, 2 expected)"
    return
  fi
  "$bin/localqm" define BENCH.QM CHECK.IN >/dev/null
  local status=0
  "$bin/msgreplay" check.ini >/dev/null 2>&1 || status=$?
  if [[ $status != 0 || $(depth_of CHECK.IN) != 3 ]]; then
    echo "a replay in batches onto localqm failed (status $status, $(depth_of CHECK.IN) of 3 messages put)"
    return
  fi
}
no_batches=$(batch_check)
if [[ -z $no_batches ]]; then
  batches=true
  note "batches: measured (BatchSize=$batch; memory with BatchSize=10000)"
  generate pbatch.buf "$n_pbatch" --size "$size" --persistent
  for q in PBATCH MEMORY; do
    "$bin/localqm" define BENCH.QM $q.IN --max-depth $((n_mem_large + n_pbatch)) >/dev/null
  done
  settings batch MAIN.IN main.buf BatchSize=$batch
  settings pbatch PBATCH.IN pbatch.buf BatchSize=$batch
  # The 10,000-byte records come through a pipe from the generator, so that
  # a million of them (10 GB) need no buffer file on the disk.
  mkfifo memory.fifo
  settings memory MEMORY.IN memory.fifo BatchSize=10000
  settings memory_nobatch MEMORY.IN memory.fifo
else
  batches=false
  note "batches: skipped, $no_batches"
fi

# --- can this tree save a queue? -----------------------------------------------------
# msgsave Move of three messages must leave them in its file and none on
# the queue.
save_check() {  # prints why msgsave cannot be measured; nothing when it can
  generate save_check.buf 3 --size 10
  "$bin/localqm" define BENCH.QM SAVECHECK.IN >/dev/null
  settings save_check_replay SAVECHECK.IN save_check.buf
  "$bin/msgreplay" save_check_replay.ini >/dev/null 2>&1 || true
  printf 'QueueMgr=BENCH.QM\nQueue=SAVECHECK.IN\nMessageBufferFile=save_check.saved\nMode=Move\n' >save_check.ini
  local status=0
  "$bin/msgsave" save_check.ini >/dev/null 2>&1 || status=$?
  if [[ $status != 0 || $(depth_of SAVECHECK.IN) != 0 ]]; then
    echo "this tree's msgsave cannot move a queue onto localqm (status $status)"
  fi
}
no_save=$(save_check)
if [[ -z $no_save ]]; then
  saves=true
  note "msgsave: measured ($n_save records, BatchSize=$save_batch)"
  generate save.buf "$n_save" --size "$size"
  generate save_mem.buf "$n_save_mem" --size "$save_mem_size"
  generate save_mem_large.buf "$n_save_mem_large" --size "$save_mem_size"
  for q in SAVE SAVEMEM; do
    "$bin/localqm" define BENCH.QM $q.IN --max-depth $((n_save_mem_large + n_save)) >/dev/null
  done
  settings save_replay SAVE.IN save.buf BatchSize=$save_batch
  save_settings() {  # save_settings NAME QUEUE: NAME.ini, a Move to NAME.saved
    printf 'QueueMgr=BENCH.QM\nQueue=%s\nMessageBufferFile=%s.saved\nMode=Move\nBatchSize=%s\n' \
      "$2" "$1" "$save_batch" >"$1.ini"
  }
  save_settings save_move SAVE.IN
  save_settings save_mem SAVEMEM.IN
  settings save_mem_replay SAVEMEM.IN save_mem.buf BatchSize=$save_batch
  settings save_mem_large_replay SAVEMEM.IN save_mem_large.buf BatchSize=$save_batch
else
  saves=false
  note "msgsave: skipped, $no_save"
fi

# Each figure is "seconds max_rss_kib status user system" from measure. The page cache
# holds every input (just written); dirty pages are written out before each
# timed run so that no earlier write competes with it.
timed() {  # timed RESULT COMMAND...: stdout of COMMAND is the caller's
  sync
  "$tools/measure" "$@"
  local status
  status=$(cut -d' ' -f3 "$1")
  [[ $status == 0 ]] || fail "$* ended with status $status"
}
expect_depth() {
  local depth
  depth=$(depth_of "$1")
  [[ $depth == "$2" ]] || fail "queue $1 holds $depth messages, expected $2"
}
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
cpu() { cat r/"$1".* | awk '{print $4 + $5}' | median; }  # user + system
spread() { cut -d' ' -f1 r/"$1".* | sort -g | awk 'NR == 1 {a = $1} {b = $1} END {printf "%.3f-%.3f", a, b}'; }

# --- non-persistent replay, its floor and cat ------------------------------------
note "timing $n_main records, $repeat runs each"
for ((i = 1; i <= repeat; i++)); do
  "$bin/localqm" clear BENCH.QM MAIN.IN >/dev/null
  timed r/main.$i "$bin/msgreplay" MAIN.IN.ini >main.out
  expect_depth MAIN.IN "$n_main"
  rm -f floor.queue
  timed r/floor.$i "$tools/replay_floor" main.buf floor.queue
  rm -f locked.queue
  timed r/locked.$i "$tools/replay_floor" main.buf locked.queue --lock
  timed r/cat.$i cat main.buf >/dev/null
  if [[ -n $baseline ]]; then
    "$bin/localqm" clear BENCH.QM MAIN.IN >/dev/null
    timed r/baseline.$i "$baseline" MAIN.IN.ini >main.out
    expect_depth MAIN.IN "$n_main"
  fi
  if $batches; then
    "$bin/localqm" clear BENCH.QM MAIN.IN >/dev/null
    timed r/batch.$i "$bin/msgreplay" batch.ini >main.out
    expect_depth MAIN.IN "$n_main"
    rm -f floor.queue
    timed r/floor_batch.$i "$tools/replay_floor" main.buf floor.queue --lock --batch $batch
  fi
done
cmp -s main.buf floor.queue || fail "the floor program's copy differs"
t_main=$(cat r/main.* | cut -d' ' -f1 | median)
t_floor=$(cat r/floor.* | cut -d' ' -f1 | median)
t_locked=$(cat r/locked.* | cut -d' ' -f1 | median)
t_cat=$(cat r/cat.* | cut -d' ' -f1 | median)
! $batches || t_batch=$(cat r/batch.* | cut -d' ' -f1 | median)
"$bin/localqm" clear BENCH.QM MAIN.IN >/dev/null
rm -f floor.queue locked.queue main.out

# --- persistent puts and the flush floor -------------------------------------------
# A flush waits on the disk, which other work on the machine shares, so
# these short runs are made three times as often.
p_repeat=$((3 * repeat))
note "timing $n_persistent persistent records, $p_repeat runs each"
for ((i = 1; i <= p_repeat; i++)); do
  "$bin/localqm" clear BENCH.QM PERSISTENT.IN >/dev/null
  timed r/persistent.$i "$bin/msgreplay" PERSISTENT.IN.ini >persistent.out
  expect_depth PERSISTENT.IN "$n_persistent"
  rm -f fsync.queue fdatasync.queue
  timed r/fsync.$i "$tools/replay_floor" persistent.buf fsync.queue --fsync
  timed r/fdatasync.$i "$tools/replay_floor" persistent.buf fdatasync.queue --fdatasync
  if $batches; then
    "$bin/localqm" clear BENCH.QM PBATCH.IN >/dev/null
    timed r/pbatch.$i "$bin/msgreplay" pbatch.ini >persistent.out
    expect_depth PBATCH.IN "$n_pbatch"
    rm -f fdatasync.queue
    timed r/pbatch_floor.$i "$tools/replay_floor" pbatch.buf fdatasync.queue \
      --fdatasync --batch $batch
  fi
done
t_persistent=$(cat r/persistent.* | cut -d' ' -f1 | median)
t_fsync=$(cat r/fsync.* | cut -d' ' -f1 | median)
t_fdatasync=$(cat r/fdatasync.* | cut -d' ' -f1 | median)
rm -f fsync.queue fdatasync.queue persistent.out

# --- depth and memory: runs of n_depth records, and of n_small -------------------
# The put counts come from the tool's own output, timed as it arrives. Each
# run starts on an emptied queue.
d_repeat=$(((repeat + 1) / 2))
note "timing $n_depth records onto one queue, $d_repeat runs"
# slices FILE: the put_clock output turned into one line for each slice of
# puts: "wall 0 0 user system", the format measure writes.
slices() {
  awk '$1 != "end" {print $2 - w, 0, 0, $3 - u, $4 - s; w = $2; u = $3; s = $4}' "$1"
}
for ((i = 1; i <= d_repeat; i++)); do
  "$bin/localqm" clear BENCH.QM DEPTH.IN >/dev/null
  sync
  "$tools/put_clock" $(seq "$slice" "$slice" "$n_depth") -- \
    "$bin/msgreplay" DEPTH.IN.ini >depth.clock.$i
  expect_depth DEPTH.IN "$n_depth"
  "$bin/localqm" clear BENCH.QM SMALL.IN >/dev/null
  sync
  "$tools/put_clock" "$n_small" -- "$bin/msgreplay" SMALL.IN.ini >small.clock.$i
  expect_depth SMALL.IN "$n_small"
  for run in depth small; do
    awk '$1 == "end" {print $2, $5, $6, $3, $4}' $run.clock.$i >r/$run.$i
    [[ $(cut -d' ' -f3 r/$run.$i) == 0 ]] || fail "the $run run failed"
  done
  slices depth.clock.$i | head -1 >r/first.$i
  slices depth.clock.$i | tail -1 >r/last.$i
done
field() { cut -d' ' -f"$2" r/"$1".* | median; }  # field NAME N: its median
t_depth=$(field depth 1)
t_first=$(field first 1)
t_last=$(field last 1)
c_depth=$(cpu depth)
c_first=$(cpu first)
c_last=$(cpu last)
rss_depth=$(field depth 2)
rss_small=$(field small 2)
"$bin/localqm" clear BENCH.QM DEPTH.IN >/dev/null
rm -f depth.buf main.buf

# --- peak memory in batches: 10,000-byte records, BatchSize=10000 -----------------
# localqm keeps a unit's messages until its commit, so the peak holds one
# whole unit, about 100 MB here; it must not grow with the replay's length.
piped() {  # piped RESULT SETTINGS COUNT: COUNT records of 10,000 bytes through the pipe
  "$bin/localqm" generate - "$3" --size "$big" >memory.fifo &
  generator=$!
  "$bin/localqm" clear BENCH.QM MEMORY.IN >/dev/null
  timed "$1" "$bin/msgreplay" "$2" >/dev/null
  wait "$generator" || fail "the generator for $2 failed"
  generator=
  expect_depth MEMORY.IN "$3"
  "$bin/localqm" clear BENCH.QM MEMORY.IN >/dev/null
}
mem_large=false
if $batches; then
  note "peak memory in batches: $n_mem records of 10,000 bytes, $d_repeat runs; $n_mem_large records, one run"
  for ((i = 1; i <= d_repeat; i++)); do
    piped r/memory.$i memory.ini "$n_mem"
    piped r/memory_nobatch.$i memory_nobatch.ini "$n_mem"
  done
  # The queue's file of the large run needs n_mem_large * 10,004 bytes.
  need=$((n_mem_large * (big + 432) / 1024 * 12 / 10))
  if (($(df --output=avail -k "$work" | tail -1) > need)); then
    piped r/memory_large.1 memory.ini "$n_mem_large"
    mem_large=true
  else
    note "too little disk for $n_mem_large records of 10,000 bytes ($need KiB): skipped"
  fi
fi

# --- msgsave: a Move of what a replay put, in the same batches -------------------
# Each round replays the file onto an empty queue and saves that queue to a
# new file, both with BatchSize=100: the pair meets the same machine. The
# saved file must be as long as the replayed one (the same records, each
# behind the header the queue keeps).
if $saves; then
  note "timing msgsave Move of $n_save records against their replay, $repeat runs each"
  for ((i = 1; i <= repeat; i++)); do
    "$bin/localqm" clear BENCH.QM SAVE.IN >/dev/null
    timed r/save_replay.$i "$bin/msgreplay" save_replay.ini >/dev/null
    expect_depth SAVE.IN "$n_save"
    rm -f save_move.saved
    timed r/save_move.$i "$bin/msgsave" save_move.ini >/dev/null
    expect_depth SAVE.IN 0
    [[ $(stat -c %s save_move.saved) == $(stat -c %s save.buf) ]] ||
      fail "msgsave's file is not as long as the replayed one"
  done
  rm -f save_move.saved
  note "peak memory of msgsave Move: $n_save_mem and $n_save_mem_large messages of $save_mem_size bytes"
  save_memory() {  # save_memory RESULT REPLAY_SETTINGS COUNT
    "$bin/localqm" clear BENCH.QM SAVEMEM.IN >/dev/null
    "$bin/msgreplay" "$2" >/dev/null
    expect_depth SAVEMEM.IN "$3"
    rm -f save_mem.saved
    timed "$1" "$bin/msgsave" save_mem.ini >/dev/null
    expect_depth SAVEMEM.IN 0
    rm -f save_mem.saved
  }
  for ((i = 1; i <= d_repeat; i++)); do
    save_memory r/save_mem.$i save_mem_replay.ini "$n_save_mem"
  done
  save_memory r/save_mem_large.1 save_mem_large_replay.ini "$n_save_mem_large"
  rm -f save.buf save_mem.buf save_mem_large.buf
fi

# --- a state queue (StateQueue) --------------------------------------------------
# Paired runs of the same replay with BatchSize=100 alone and with a state
# queue at BatchSize=100, non-persistent and persistent; then a resume of a
# 1 GiB file's last records against reading the file once: cat, and the
# resume a log allows without a state queue (FirstRecord, every record
# before it read and checked). The state queue needs a localqm that takes
# messages off its queues.
state_check() {  # prints why a state queue cannot be measured; nothing when it can
  generate state_check.buf 3 --size 10
  "$bin/localqm" define BENCH.QM STATE.CHECK >/dev/null
  "$bin/localqm" define BENCH.QM STATE.CHECK.IN >/dev/null
  settings state_check STATE.CHECK.IN state_check.buf StateQueue=STATE.CHECK
  local status=0
  "$bin/msgreplay" state_check.ini >state_check.out 2>&1 || status=$?
  if [[ $status != 0 || $(depth_of STATE.CHECK) != 1 ]]; then
    echo "a replay with a state queue onto this tree's localqm failed (status $status: $(tail -c 200 state_check.out | tr '\n' ' '))"
  fi
}
no_state=$(state_check)
if [[ -z $no_state ]]; then
  state_queue=true
  note "state queue: $n_state records, $n_pstate persistent, $repeat runs each; a resume of $n_resume records' last $n_tail"
  generate state.buf "$n_state" --size "$size"
  generate pstate.buf "$n_pstate" --size "$size" --persistent
  for q in STATE.IN STATE.Q; do
    "$bin/localqm" define BENCH.QM $q --max-depth $((n_resume + n_state)) >/dev/null
  done
  for kind in "" p; do
    settings ${kind}state_batch STATE.IN ${kind}state.buf BatchSize=100
    settings ${kind}state_queue STATE.IN ${kind}state.buf BatchSize=100 StateQueue=STATE.Q
  done
  for ((i = 1; i <= repeat; i++)); do
    for kind in "" p; do
      n=$n_state
      [[ -z $kind ]] || n=$n_pstate
      for run in batch queue; do
        "$bin/localqm" clear BENCH.QM STATE.IN >/dev/null
        "$bin/localqm" clear BENCH.QM STATE.Q >/dev/null
        timed r/${kind}state_$run.$i "$bin/msgreplay" ${kind}state_$run.ini >/dev/null
        expect_depth STATE.IN "$n"
      done
    done
  done
  # The resume: a first run replays all but the last records and stops at a
  # damaged length where they begin, leaving the job's state there; the
  # file is then mended (the last records written in place of the damage)
  # and the state queue's folder kept, to start each timed resume from it.
  generate resume.buf "$n_resume" --size "$big"
  head -c $(((n_resume - n_tail) * (big + 432))) resume.buf >resume_job.buf
  printf '\377\377\377\377' >>resume_job.buf
  settings resume STATE.IN resume_job.buf StateQueue=STATE.Q
  settings resume_log STATE.IN resume_job.buf BatchSize=100 FirstRecord=$((n_resume - n_tail + 1))
  "$bin/localqm" clear BENCH.QM STATE.IN >/dev/null
  "$bin/localqm" clear BENCH.QM STATE.Q >/dev/null
  status=0
  "$bin/msgreplay" resume.ini >/dev/null 2>&1 || status=$?
  [[ $status == 4 ]] || fail "the first part of the resumed job ended with status $status, not 4"
  mv resume.buf resume_job.buf  # the same first bytes, and the last records
  state_folder=$(find "$LOCALQM_ROOT" -type d -name 'STATE.Q.queue')
  cp -a "$state_folder" state_kept
  for ((i = 1; i <= repeat; i++)); do
    "$bin/localqm" clear BENCH.QM STATE.IN >/dev/null
    rm -rf "$state_folder" && cp -a state_kept "$state_folder"
    timed r/resume.$i "$bin/msgreplay" resume.ini >resume.out
    grep -q "resuming after record $((n_resume - n_tail))" resume.out || fail "the resume did not resume"
    expect_depth STATE.IN "$n_tail"
    "$bin/localqm" clear BENCH.QM STATE.IN >/dev/null
    timed r/resume_log.$i "$bin/msgreplay" resume_log.ini >/dev/null
    expect_depth STATE.IN "$n_tail"
    timed r/resume_cat.$i cat resume_job.buf >/dev/null
  done
  "$bin/localqm" clear BENCH.QM STATE.IN >/dev/null
  rm -rf resume_job.buf state_kept
else
  state_queue=false
  note "state queue: skipped, $no_state"
fi

# --- microbenchmarks -------------------------------------------------------------
note "microbenchmarks"
micro=$("$tools/readers_bench" --benchmark_min_time=0.5 2>&1 |
  grep -E '^(BM_|Benchmark|-)' || true)

# --- report -------------------------------------------------------------------
echo "after:  $(contention)"
echo
echo "== Figures (median of $repeat runs, $p_repeat for persistent, $d_repeat for depth; record data $size bytes, record $((size + 432)) bytes)"
row() {  # row NAME SECONDS RECORDS [CPU_SECONDS [SPREAD]]
  awk -v n="$1" -v t="$2" -v r="$3" -v c="${4:-}" -v s="${5:-}" 'BEGIN {
    printf "%-44s %7.3f s %8.0f rec/s %8.2f us/rec", n, t, r / t, t / r * 1e6
    if (c != "") printf "  cpu %6.3f s", c
    if (s != "") printf "  runs %s s", s
    printf "\n"
  }'
}
row "msgreplay, $n_main records, non-persistent" "$t_main" "$n_main" "$(cpu main)" "$(spread main)"
row "floor program (read, one write a record)" "$t_floor" "$n_main" "$(cpu floor)" "$(spread floor)"
row "floor, each write under flock, size asked" "$t_locked" "$n_main" "$(cpu locked)" "$(spread locked)"
row "cat to /dev/null" "$t_cat" "$n_main" "$(cpu cat)" "$(spread cat)"
[[ -z $baseline ]] ||
  row "baseline msgreplay, $n_main, non-persistent" "$(cat r/baseline.* | cut -d' ' -f1 | median)" \
    "$n_main" "$(cpu baseline)" "$(spread baseline)"
row "msgreplay, $n_persistent records, persistent" "$t_persistent" "$n_persistent" "$(cpu persistent)" "$(spread persistent)"
row "floor: one write and one fsync a record" "$t_fsync" "$n_persistent" "$(cpu fsync)" "$(spread fsync)"
row "floor: one write and one fdatasync a record" "$t_fdatasync" "$n_persistent" "$(cpu fdatasync)" "$(spread fdatasync)"
row "msgreplay, $n_depth records onto one queue" "$t_depth" "$n_depth" "$c_depth" "$(spread depth)"
row "  its first $slice puts" "$t_first" "$slice" "$c_first" "$(spread first)"
row "  its last $slice puts" "$t_last" "$slice" "$c_last" "$(spread last)"
printf '%-44s %7s KiB  runs %s KiB\n' "peak memory, msgreplay, $n_small records" "$rss_small" \
  "$(cut -d' ' -f2 r/small.* | sort -n | sed -n '1p;$p' | paste -sd-)"
printf '%-44s %7s KiB  runs %s KiB\n' "peak memory, msgreplay, $n_depth records" "$rss_depth" \
  "$(cut -d' ' -f2 r/depth.* | sort -n | sed -n '1p;$p' | paste -sd-)"
echo "processor seconds of each $slice puts in turn, each run of $n_depth:"
for ((i = 1; i <= d_repeat; i++)); do
  slices depth.clock.$i | awk '{printf " %.2f", $4 + $5} END {print ""}'
done

echo
echo "== Ratios (of times: the median of the ratios of runs made in turn)"
# Runs of two programs made one after the other meet the same conditions on
# the machine; each time ratio is the median of such pairs.
paired() {  # paired A B [cpu]: median over the runs of A's seconds / B's
  local i
  for i in r/"$1".*; do
    i=${i##*.}
    paste -d' ' r/"$1".$i r/"$2".$i |
      awk -v cpu="${3:-}" '{print cpu == "" ? $1 / $6 : ($4 + $5) / ($9 + $10)}'
  done | median
}
ratio() {  # ratio NAME VALUE [OP TARGET], OP "<=" or ">="
  awk -v n="$1" -v r="$2" -v op="${3:-}" -v t="${4:-}" 'BEGIN {
    met = (op == "<=") ? r <= t : r >= t
    if (op == "") printf "%-44s %7.3f\n", n, r
    else printf "%-44s %7.3f   target %s %s   %s\n", n, r, op, t, met ? "met" : "MISSED"
  }'
}
ratio "msgreplay / floor program" "$(paired main floor)" "<=" 2.0
ratio "  the same in processor time" "$(paired main floor cpu)"
ratio "locked floor / floor program" "$(paired locked floor)"
ratio "msgreplay / locked floor" "$(paired main locked)"
ratio "msgreplay / cat" "$(paired main cat)"
if [[ -n $baseline ]]; then
  ratio "msgreplay / baseline msgreplay" "$(paired main baseline)"
  ratio "  the same in processor time" "$(paired main baseline cpu)"
  ratio "baseline msgreplay / floor program" "$(paired baseline floor)"
fi
ratio "persistent put rate / fsync floor rate" "$(paired fsync persistent)" ">=" 0.8
ratio "persistent put rate / fdatasync floor rate" "$(paired fdatasync persistent)"
ratio "last $slice puts / first $slice puts" "$(paired last first)" "<=" 1.2
ratio "  the same in processor time" "$(paired last first cpu)"
ratio "peak memory $n_depth / $n_small records" \
  "$(awk -v a="$rss_depth" -v b="$rss_small" 'BEGIN {print a / b}')" "<=" 1.05

echo
if $batches; then
  echo "== Batches (BatchSize=$batch; memory with BatchSize=10000 and records of $((big + 432)) bytes)"
  row "msgreplay, $n_main records, non-persistent" "$t_batch" "$n_main" "$(cpu batch)" "$(spread batch)"
  row "floor, a write of $batch records under flock" "$(field floor_batch 1)" "$n_main" "$(cpu floor_batch)" "$(spread floor_batch)"
  row "msgreplay, $n_pbatch records, persistent" "$(field pbatch 1)" "$n_pbatch" "$(cpu pbatch)" "$(spread pbatch)"
  row "floor: a write and fdatasync of $batch records" "$(field pbatch_floor 1)" "$n_pbatch" "$(cpu pbatch_floor)" "$(spread pbatch_floor)"
  memory_row() {  # memory_row NAME RUN
    printf '%-44s %7s KiB  runs %s KiB\n' "$1" "$(field "$2" 2)" \
      "$(cut -d' ' -f2 r/"$2".* | sort -n | sed -n '1p;$p' | paste -sd-)"
  }
  memory_row "peak memory, $n_mem records, no batches" memory_nobatch
  memory_row "peak memory, $n_mem records" memory
  if $mem_large; then
    memory_row "peak memory, $n_mem_large records" memory_large
  fi
  # The memory runs' times, for the record: the generator shares the
  # processors and feeds the pipe 64 KiB at a time, so they are no speed figure.
  row "(pipe) $n_mem of 10,004 bytes, no batches" "$(field memory_nobatch 1)" "$n_mem" \
    "$(cpu memory_nobatch)" "$(spread memory_nobatch)"
  row "(pipe) the same, BatchSize=10000" "$(field memory 1)" "$n_mem" "$(cpu memory)" "$(spread memory)"
  ! $mem_large ||
    row "(pipe) $n_mem_large such, BatchSize=10000" "$(field memory_large 1)" "$n_mem_large" "$(cpu memory_large)"
  ratio "persistent put rate, batches / none" \
    "$(awk -v r="$(paired persistent pbatch)" -v a="$n_pbatch" -v b="$n_persistent" 'BEGIN {print r * a / b}')" ">=" 20
  ratio "  floor rate: fdatasync a $batch / a record" \
    "$(awk -v r="$(paired fdatasync pbatch_floor)" -v a="$n_pbatch" -v b="$n_persistent" 'BEGIN {print r * a / b}')"
  ratio "  msgreplay in batches / its floor" "$(paired pbatch pbatch_floor)"
  ratio "non-persistent in batches / floor program" "$(paired batch floor)" "<=" 1.0
  ratio "  the same in processor time" "$(paired batch floor cpu)"
  ratio "non-persistent, no batches / batches" "$(paired main batch)" ">=" 1.4
  ratio "  the same in processor time" "$(paired main batch cpu)"
  ratio "  in batches / floor of a write a $batch" "$(paired batch floor_batch)"
  if $mem_large; then
    ratio "peak memory $n_mem_large / $n_mem records" \
      "$(awk -v a="$(field memory_large 2)" -v b="$(field memory 2)" 'BEGIN {print a / b}')" "<=" 1.05
  fi
else
  echo "== Batches: SKIPPED, $no_batches."
  echo "   The figures of replays in batches (BatchSize) need both msgreplay's BatchSize and localqm's MQCMIT."
fi

echo
if $saves; then
  echo "== msgsave (Move, BatchSize=$save_batch; record data $size bytes; memory: data $save_mem_size bytes)"
  row "msgreplay, $n_save records" "$(field save_replay 1)" "$n_save" "$(cpu save_replay)" "$(spread save_replay)"
  row "msgsave Move of the same queue" "$(field save_move 1)" "$n_save" "$(cpu save_move)" "$(spread save_move)"
  printf '%-44s %7s KiB  runs %s KiB\n' "peak memory, msgsave, $n_save_mem messages" "$(field save_mem 2)" \
    "$(cut -d' ' -f2 r/save_mem.* | sort -n | sed -n '1p;$p' | paste -sd-)"
  printf '%-44s %7s KiB\n' "peak memory, msgsave, $n_save_mem_large messages" "$(field save_mem_large 2)"
  ratio "msgsave Move / msgreplay, BatchSize=$save_batch" "$(paired save_move save_replay)" "<=" 1.5
  ratio "  the same in processor time" "$(paired save_move save_replay cpu)"
  ratio "peak memory $n_save_mem_large / $n_save_mem messages" \
    "$(awk -v a="$(field save_mem_large 2)" -v b="$(field save_mem 2)" 'BEGIN {print a / b}')" "<=" 1.05
else
  echo "== msgsave: SKIPPED, $no_save."
fi

echo
if $state_queue; then
  echo "== A state queue (StateQueue; BatchSize=100 in both of each pair)"
  row "msgreplay, $n_state records, BatchSize=100" "$(field state_batch 1)" "$n_state" "$(cpu state_batch)" "$(spread state_batch)"
  row "  the same with StateQueue" "$(field state_queue 1)" "$n_state" "$(cpu state_queue)" "$(spread state_queue)"
  row "msgreplay, $n_pstate persistent, BatchSize=100" "$(field pstate_batch 1)" "$n_pstate" "$(cpu pstate_batch)" "$(spread pstate_batch)"
  row "  the same with StateQueue" "$(field pstate_queue 1)" "$n_pstate" "$(cpu pstate_queue)" "$(spread pstate_queue)"
  row "resume of $n_resume records' last $n_tail" "$(field resume 1)" "$n_tail" "$(cpu resume)" "$(spread resume)"
  row "  FirstRecord, the records before it read" "$(field resume_log 1)" "$n_tail" "$(cpu resume_log)" "$(spread resume_log)"
  row "  cat of the file to /dev/null" "$(field resume_cat 1)" "$n_resume" "$(cpu resume_cat)" "$(spread resume_cat)"
  ratio "StateQueue / BatchSize alone, non-persistent" "$(paired state_queue state_batch)" "<=" 1.2
  ratio "  the same in processor time" "$(paired state_queue state_batch cpu)"
  ratio "StateQueue / BatchSize alone, persistent" "$(paired pstate_queue pstate_batch)" "<=" 1.2
  ratio "resume / FirstRecord read of the file" "$(paired resume resume_log)" "<=" 1.0
  ratio "resume / cat of the file" "$(paired resume resume_cat)"
else
  echo "== A state queue: SKIPPED, $no_state."
fi

echo
echo "== Microbenchmarks (standard output to /dev/null)"
echo "$micro"
