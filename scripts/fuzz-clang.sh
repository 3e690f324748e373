# Sourced by fuzz.sh and test.sh: the clang the fuzz runs build with, and
# whether the runtime of that clang's own version (libFuzzer and the
# sanitizers; Debian: libclang-rt-N-dev) is installed.
#   FUZZ_CXX, FUZZ_CC     clang++ and clang where they are on the PATH, else
#                         the newest clang++-N and clang-N; empty without clang
#   fuzz_clang_major      its major version: 14 for clang 14.0.6
#   fuzz_runtime_links    whether a libFuzzer program links with it

if [[ -z ${FUZZ_CXX:-} ]]; then
  if command -v clang++ >/dev/null; then
    FUZZ_CXX=clang++
  else
    FUZZ_CXX=$(compgen -c clang++- | grep -E '^clang\+\+-[0-9]+$' |
               sort -t- -k2 -n | tail -n 1) 2>/dev/null || true
  fi
fi
FUZZ_CC=${FUZZ_CC:-${FUZZ_CXX/clang++/clang}}

fuzz_clang_major() {
  "$FUZZ_CXX" -dumpversion | cut -d. -f1
}

fuzz_runtime_links() {
  [[ -n $FUZZ_CXX ]] || return 1
  local dir status
  dir=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-clang.XXXXXX")
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' \
    >"$dir/probe.cpp"
  "$FUZZ_CXX" -fsanitize=fuzzer,address,undefined "$dir/probe.cpp" -o "$dir/probe" \
    >/dev/null 2>&1 && status=0 || status=1
  rm -rf "$dir"
  return "$status"
}
