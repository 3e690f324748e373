#!/usr/bin/env bash
# Installs what is missing (when run as root), then builds and tests the
# configurations of CMakePresets.json, each with its own presets:
#   scripts/test.sh [PART...]    the parts, by default all four:
#   native    default: the native suite in build/ (what `cmake --install`
#             puts in place too); notest: build-notest/, built with no test
#             library to be found
#   asan      the native suite under AddressSanitizer and UBSan, build-asan/
#   fuzz      bounded fuzz runs in build-fuzz/ (scripts/fuzz.sh; FUZZ_SECONDS
#             seconds a target, default 60)
#   windows   win32: the 32-bit Windows build in build-win32/, its tests under
#             Wine and its package; win32-notest: build-win32-notest/, built
#             with no test library; win32-e2e: the native end-to-end tests
#             against build-win32's programs under Wine
#
# Where the Windows part cannot run (no cross compiler or Wine, and not root
# to install them) it is skipped with a plain message; under CI (CI=true) that
# skip is a failure. MSGREPLAY_SKIP_WINDOWS=1 skips it on purpose (not in CI).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

parts=("$@")
((${#parts[@]})) || parts=(native asan fuzz windows)
for part in "${parts[@]}"; do
  case $part in
  native | asan | fuzz | windows) ;;
  *)
    echo "usage: scripts/test.sh [native|asan|fuzz|windows]..." >&2
    exit 2
    ;;
  esac
done
wants() { [[ " ${parts[*]} " == *" $1 "* ]]; }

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
install_missing
if wants fuzz; then
  # clang for the fuzz runs: whichever version is installed, else Debian's.
  . scripts/fuzz-clang.sh
  [[ -n $FUZZ_CXX ]] || need+=(clang)
  install_missing
  # ... and that version's runtime (libFuzzer, the sanitizers).
  [[ -n $FUZZ_CXX ]] || FUZZ_CXX=clang++ FUZZ_CC=clang
  need=()
  fuzz_runtime_links || need+=("libclang-rt-$(fuzz_clang_major)-dev")
  install_missing
fi

failed=()
# Configures and builds a preset; where either fails, the run ends.
build() { cmake --preset "$1" && cmake --build --preset "$1"; }

if wants native; then
  # With the tests, whatever an earlier configure of build/ chose (demo.sh
  # configures it without them where GoogleTest is not installed).
  build default
  ctest --preset default || failed+=("native tests")
  build notest >/dev/null || failed+=("native build without tests")
fi
if wants asan; then
  build asan
  ctest --preset asan || failed+=("sanitizer tests")
fi
if wants fuzz; then
  # Each fuzz target for FUZZ_SECONDS (default 60); see "Fuzzing" in
  # docs/maintainers.md.
  scripts/fuzz.sh "${FUZZ_SECONDS:-60}" || failed+=("fuzzing")
fi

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

if ! wants windows; then
  blocker=
elif [[ ${MSGREPLAY_SKIP_WINDOWS:-} == 1 && ${CI:-} != true ]]; then
  blocker="MSGREPLAY_SKIP_WINDOWS=1"
else
  blocker=$(windows_blocker)
fi

if [[ -n $blocker ]]; then
  echo "Windows tests skipped: $blocker" >&2
  [[ ${CI:-} == true ]] && failed+=("Windows tests (skipped under CI)")
elif wants windows; then
  # The Wine prefix the win32 test presets name, made on first use by
  # wine-run.sh.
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

  build win32
  # And without tests, as on the native side.
  build win32-notest >/dev/null || failed+=("Windows build without tests")
  # Its unit tests under Wine, and the package a Windows user unzips.
  ctest --preset win32 || failed+=("Windows tests")
  # The end-to-end cases: the native test programs of build/ run
  # msgreplay.exe and msgsave.exe, which take localqm's MQM.dll beside them
  # in build-win32.
  wants native || build default
  ctest --preset win32-e2e || failed+=("Windows end-to-end tests")
fi

if ((${#failed[@]})); then
  printf 'test.sh: FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "test.sh: all tests passed"
