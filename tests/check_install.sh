#!/usr/bin/env bash
# What a user is handed, checked file by file (CTest runs it in each build
# with tests; tests/CMakeLists.txt):
#   tests/check_install.sh install BUILD
#     what `cmake --install` puts in place: the three programs in bin/, and
#     their documents and the example as they stand in share/doc/msgreplay
#   tests/check_install.sh package BUILD
#     the zip `cpack -G ZIP` makes for a Windows user: msgreplay.exe and
#     msgsave.exe alone at its top (they take the queue manager's own
#     MQM.dll), and local/ with localqm's; beside them the README, the licence
#     and the docs as Windows text (README.txt is README.md with CR LF after a
#     UTF-8 byte-order mark), and the example, which replays from the unzipped
#     folder onto a local queue as docs/real-queue-manager.md shows (under
#     Wine, scripts/wine-run.sh)
# Exits 1, saying what differs, where the files are not exactly those.
set -euo pipefail
mode=$1
build=$(realpath "$2")
top=$(cd "$(dirname "$0")/.." && pwd)

# differs WHAT ACTUAL EXPECTED: says how the listing differs, and fails.
differs() {
  printf 'check_install.sh: %s holds:\n%s\nnot:\n%s\n' "$1" "$2" "$3" >&2
  exit 1
}

case $mode in
install)
  prefix=$build/install-check
  rm -rf "$prefix"
  cmake --install "$build" --prefix "$prefix" >/dev/null
  installed=$(cd "$prefix" && find . -type f | LC_ALL=C sort)
  expected='./bin/localqm
./bin/msgreplay
./bin/msgsave
./share/doc/msgreplay/LICENSE
./share/doc/msgreplay/README.md
./share/doc/msgreplay/docs/localqm.md
./share/doc/msgreplay/docs/maintainers.md
./share/doc/msgreplay/docs/operator-guide.md
./share/doc/msgreplay/docs/performance.md
./share/doc/msgreplay/docs/real-queue-manager.md
./share/doc/msgreplay/docs/saving-queues.md
./share/doc/msgreplay/examples/channel.ini
./share/doc/msgreplay/examples/messages.buf'
  [[ $installed == "$expected" ]] || differs "the installed prefix" "$installed" "$expected"
  if ! cmp -s "$top/README.md" "$prefix/share/doc/msgreplay/README.md"; then
    echo "check_install.sh: the installed README.md is not the README" >&2
    exit 1
  fi
  ;;
package)
  cd "$build"
  rm -f msgreplay-*-win32.zip
  cpack -G ZIP >/dev/null
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' CMakeCache.txt)
  package=msgreplay-$version-win32.zip
  expected='LICENSE.txt
README.txt
channel.ini
docs/localqm.txt
docs/maintainers.txt
docs/operator-guide.txt
docs/performance.txt
docs/real-queue-manager.txt
docs/saving-queues.txt
examples/messages.buf
local/MQM.dll
local/localqm.exe
local/msgreplay.exe
local/msgsave.exe
msgreplay.exe
msgsave.exe'
  listing=$(cmake -E tar tf "$package" | grep -v '/$' | LC_ALL=C sort)
  [[ $listing == "$expected" ]] || differs "$build/$package" "$listing" "$expected"
  unzipped=package-check
  rm -rf "$unzipped" && mkdir -p "$unzipped"
  (cd "$unzipped" && cmake -E tar xf "../$package")
  if ! cmp -s <(printf '\357\273\277'; sed 's/$/\r/' "$top/README.md") "$unzipped/README.txt"; then
    echo "check_install.sh: $build/$package: README.txt is not README.md as Windows text" >&2
    exit 1
  fi
  wine_run=$top/scripts/wine-run.sh
  if ! (cd "$unzipped" && unset LOCALQM_ROOT &&
    "$wine_run" local/localqm.exe create DEMO.QM --default &&
    "$wine_run" local/localqm.exe define DEMO.QM REPLAY.IN &&
    "$wine_run" local/msgreplay.exe channel.ini >replay.log &&
    grep -q 'MQPUT 4 message in \[REPLAY.IN\]' replay.log); then
    echo "check_install.sh: $build/$package: its example does not replay onto a local queue" >&2
    exit 1
  fi
  ;;
*)
  echo "usage: check_install.sh install|package BUILD" >&2
  exit 2
  ;;
esac
