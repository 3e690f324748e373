#!/usr/bin/env bash
# Installs what is missing (when run as root), builds and runs every test:
# the native build in build/, then the 32-bit Windows build in build-win32/
# with its unit tests and the end-to-end tests run under Wine, and its
# package (cpack -G ZIP) with the files it must hold.
#
# Where the Windows part cannot run (no cross compiler or Wine, and not root
# to install them) it is skipped with a plain message; under CI (CI=true) that
# skip is a failure. MSGREPLAY_SKIP_WINDOWS=1 skips it on purpose (not in CI).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

is_root() { [[ $(id -u) == 0 ]]; }
apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "$@"
}

# --- native -----------------------------------------------------------------
install_missing() {
  ((${#need[@]})) || return 0
  if is_root; then
    apt-get update -qq
    apt_install "${need[@]}"
  else
    echo "test.sh: missing packages: ${need[*]} (run as root to install them)" >&2
    exit 1
  fi
}
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
[[ -d /usr/src/googletest ]] || need+=(googletest libgtest-dev libgmock-dev)
# clang for the fuzz runs: whichever version is installed, else Debian's.
. scripts/fuzz-clang.sh
[[ -n $FUZZ_CXX ]] || need+=(clang)
install_missing
# ... and that version's runtime (libFuzzer, the sanitizers).
[[ -n $FUZZ_CXX ]] || FUZZ_CXX=clang++ FUZZ_CC=clang
need=()
fuzz_runtime_links || need+=("libclang-rt-$(fuzz_clang_major)-dev")
install_missing

failed=()
# With the tests, whatever an earlier configure of build/ chose (demo.sh
# configures it without them where GoogleTest is not installed).
cmake -S . -B build -G Ninja -DBUILD_TESTING=ON
cmake --build build
ctest --test-dir build --output-on-failure || failed+=("native tests")
# What `cmake --install` puts in place: the three programs in bin/, and
# their documents and the example as they stand in share/doc/msgreplay.
rm -rf build/install-check
if cmake --install build --prefix build/install-check >/dev/null; then
  installed=$(cd build/install-check && find . -type f | LC_ALL=C sort)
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
  if [[ $installed != "$expected" ]]; then
    printf 'test.sh: cmake --install put in place:\n%s\nnot:\n%s\n' \
      "$installed" "$expected" >&2
    failed+=("native install")
  elif ! cmp -s README.md build/install-check/share/doc/msgreplay/README.md; then
    echo "test.sh: the installed README.md is not the README" >&2
    failed+=("native install")
  fi
else
  failed+=("native install")
fi
# msgreplay and localqm build with no test library: the tests off, and
# GoogleTest and Google Benchmark unfindable even where they are installed.
build_without_tests() {  # FOLDER [CONFIGURE OPTION...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja --no-warn-unused-cli -DBUILD_TESTING=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON "$@" &&
    cmake --build "$dir"
}
build_without_tests build-notest >/dev/null || failed+=("native build without tests")

# --- the native suite under AddressSanitizer and UBSan; bounded fuzz runs ---
cmake -S . -B build-asan -G Ninja -DMSGREPLAY_SANITIZE=ON
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure || failed+=("sanitizer tests")
# Each fuzz target for FUZZ_SECONDS (default 60); see "Fuzzing" in
# docs/maintainers.md.
scripts/fuzz.sh "${FUZZ_SECONDS:-60}" || failed+=("fuzzing")

# --- 32-bit Windows, under Wine ---------------------------------------------
# Why the Windows part cannot run here, or nothing when it can.
windows_blocker() {
  local missing=()
  command -v i686-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-i686)
  command -v wine >/dev/null || missing+=(wine)
  dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'ok installed' ||
    missing+=(wine32:i386)
  ((${#missing[@]} == 0)) && return 0
  if ! is_root; then
    echo "missing ${missing[*]}, and not root to install them"
    return 0
  fi
  echo "test.sh: installing ${missing[*]}" >&2
  local started=$SECONDS
  {
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    apt-get update -qq && apt_install "${missing[@]}"
  } >&2 || {
    echo "installing ${missing[*]} failed"
    return 0
  }
  echo "test.sh: installed in $((SECONDS - started)) s" >&2
}

if [[ ${MSGREPLAY_SKIP_WINDOWS:-} == 1 && ${CI:-} != true ]]; then
  blocker="MSGREPLAY_SKIP_WINDOWS=1"
else
  blocker=$(windows_blocker)
fi

if [[ -n $blocker ]]; then
  echo "Windows tests skipped: $blocker" >&2
  [[ ${CI:-} == true ]] && failed+=("Windows tests (skipped under CI)")
else
  # One Wine prefix per build folder, made on first use by wine-run.sh.
  export WINEPREFIX=$top/build-win32/wine32
  wine_run=$top/scripts/wine-run.sh
  started=$SECONDS
  "$wine_run" --init
  # A Wine server and services that outlive each test, started with no pipe
  # of ctest's: otherwise every test waits seconds for them to go. Killed,
  # with this prefix's programs, when the script ends.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  trap 'wineserver -k 2>/dev/null || true' EXIT
  "$wine_run" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
  echo "test.sh: Wine ready in $((SECONDS - started)) s" >&2

  cmake -S . -B build-win32 -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.toolchain.cmake"
  cmake --build build-win32
  # And without tests, as on the native side.
  build_without_tests build-win32-notest \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.toolchain.cmake" >/dev/null ||
    failed+=("Windows build without tests")
  ctest --test-dir build-win32 --output-on-failure --no-tests=error ||
    failed+=("Windows unit tests")

  # The package a Windows user unzips: msgreplay.exe and msgsave.exe alone
  # at its top (they take the queue manager's own MQM.dll), and local/ with
  # localqm's; beside them the README, the licence and the docs as Windows
  # text (README.txt is README.md with CR LF after a UTF-8 byte-order mark),
  # and the example, which replays from the unzipped folder onto a local
  # queue as docs/real-queue-manager.md shows.
  replay_package_example() {  # FOLDER
    (cd "$1" && unset LOCALQM_ROOT &&
      "$wine_run" local/localqm.exe create DEMO.QM --default &&
      "$wine_run" local/localqm.exe define DEMO.QM REPLAY.IN &&
      "$wine_run" local/msgreplay.exe channel.ini >replay.log) &&
      grep -q 'MQPUT 4 message in \[REPLAY.IN\]' "$1/replay.log"
  }
  if (cd build-win32 && rm -f msgreplay-*-win32.zip && cpack -G ZIP >/dev/null); then
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win32/CMakeCache.txt)
    package=build-win32/msgreplay-$version-win32.zip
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
    listing=$(cmake -E tar tf "$package" | grep -v '/$' | LC_ALL=C sort) || listing=
    unzipped=build-win32/package-check
    rm -rf "$unzipped" && mkdir -p "$unzipped"
    (cd "$unzipped" && cmake -E tar xf "../${package##*/}")
    if [[ $listing != "$expected" ]]; then
      printf 'test.sh: %s holds:\n%s\nnot:\n%s\n' "$package" "$listing" "$expected" >&2
      failed+=("Windows package")
    elif ! cmp -s <(printf '\357\273\277'; sed 's/$/\r/' README.md) "$unzipped/README.txt"; then
      echo "test.sh: $package: README.txt is not README.md as Windows text" >&2
      failed+=("Windows package")
    elif ! replay_package_example "$unzipped"; then
      echo "test.sh: $package: its example does not replay onto a local queue" >&2
      failed+=("Windows package")
    fi
  else
    failed+=("Windows package (cpack)")
  fi

  # The end-to-end cases: the native test programs run msgreplay.exe and
  # msgsave.exe, which take localqm's MQM.dll beside them in build-win32.
  MSGREPLAY_COMMAND="'$wine_run' '$top/build-win32/msgreplay.exe'" \
    MSGSAVE_COMMAND="'$wine_run' '$top/build-win32/msgsave.exe'" \
    MSGREPLAY_PLATFORM=windows \
    ctest --test-dir build --output-on-failure --no-tests=error \
    -R '^(e2e_test|bad_input_test|save_e2e_test)(_slow)?$' ||
    failed+=("Windows end-to-end tests")
fi

if ((${#failed[@]})); then
  printf 'test.sh: FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "test.sh: all tests passed"
