#!/usr/bin/env bash
# Builds msgreplay, replays the bundled example onto a local queue manager in
# a scratch folder, and shows what arrived on the queue.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v cmake >/dev/null || ! command -v g++ >/dev/null ||
   ! command -v ninja >/dev/null; then
  if [[ $(id -u) == 0 ]]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq cmake ninja-build g++
  else
    echo "demo.sh: needs cmake, ninja and g++ (run as root to install them)" >&2
    exit 1
  fi
fi

# The demo needs no test library: where GoogleTest is not installed, build/
# (the default preset) is configured without the tests (scripts/test.sh
# turns them on again).
testing=ON
[[ -e /usr/include/gtest/gtest.h ]] || testing=OFF

echo "== Building"
cmake --preset default -DBUILD_TESTING=$testing >/dev/null
cmake --build --preset default --target msgreplay localqm

root=$(mktemp -d "${TMPDIR:-/tmp}/msgreplay-demo.XXXXXX")
export LOCALQM_ROOT=$root
echo
echo "== A local queue manager DEMO.QM with a queue REPLAY.IN, under $root"
build/localqm create DEMO.QM --default
build/localqm define DEMO.QM REPLAY.IN

echo
echo "== build/msgreplay examples/channel.ini"
cat examples/channel.ini
set +e
build/msgreplay examples/channel.ini
status=$?
set -e
echo
echo
echo "== msgreplay ended with exit status $status"

echo
echo "== What arrived: build/localqm list DEMO.QM; build/localqm browse DEMO.QM REPLAY.IN"
build/localqm list DEMO.QM
build/localqm browse DEMO.QM REPLAY.IN
echo
echo "(The queue stays under $root; remove it when done.)"
exit "$status"
