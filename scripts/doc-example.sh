#!/usr/bin/env bash
# Runs a worked example of the documents as it is written there and checks
# that each command prints what the document shows:
#   scripts/doc-example.sh DOC "HEADING" BUILD_DIR
# DOC is a Markdown file of the repository (README.md, docs/NAME.md). The
# example is every indented block under the heading whose text is HEADING,
# its subsections included, that begins with a line "$ "; other blocks (a
# settings file shown, a line only a terminal sees) and the prose between
# them are passed over. Each line that begins with "$ " is a command, with
# the lines it continues onto (after a "\" at its end) and the lines of its
# here-document up to the closing EOF; the lines that follow it, up to the
# next command, are what it must print (trailing line feeds aside), where a
# line of "..." alone (indented or not) stands for any number of lines. The
# commands run one after another in one bash, in a new empty folder where
# build/ is BUILD_DIR and examples/ the repository's; the folder is removed
# at the end. Exits 0 when every command printed what the document shows,
# else 1 with a diff.
set -euo pipefail
doc=$1
heading=$2
build=$(realpath "$3")
top=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The example's lines, without their four-space indent.
mapfile -t lines < <(awk -v heading="$heading" '
  /^```/ { fenced = !fenced; inblock = 0; next }
  fenced { next }
  /^#+ / {
    text = $0
    level = index(text, " ") - 1
    sub(/^#+ /, "", text)
    if (found && level <= found) exit
    if (!found && text == heading) found = level
    inblock = 0
    next
  }
  !found { next }
  /^    / {
    if (!inblock) { inblock = 1; taken = /^    \$ / }
    if (taken) print substr($0, 5)
    next
  }
  { inblock = 0 }
' "$top/$doc")
if ((${#lines[@]} == 0)); then
  echo "doc-example.sh: no example under \"$heading\" in $doc" >&2
  exit 1
fi

# The commands into one script, each followed by a separator byte; what
# each must print into expected/N.
script=$work/example.sh
mkdir "$work/expected" "$work/actual" "$work/run"
: >"$script"
commands=()
count=0
i=0
while ((i < ${#lines[@]})); do
  line=${lines[i]}
  if [[ $line != '$ '* ]]; then
    printf '%s\n' "$line" >>"$work/expected/$count"
    i=$((i + 1))
    continue
  fi
  count=$((count + 1))
  commands+=("$line")
  : >"$work/expected/$count"
  printf '%s\n' "${line#'$ '}" >>"$script"
  i=$((i + 1))
  while [[ ${lines[i - 1]} == *'\' ]] && ((i < ${#lines[@]})); do
    printf '%s\n' "${lines[i]}" >>"$script"
    i=$((i + 1))
  done
  if [[ $line == *'<<EOF'* || $line == *"<<'EOF'"* ]]; then
    while ((i < ${#lines[@]})); do
      printf '%s\n' "${lines[i]}" >>"$script"
      i=$((i + 1))
      [[ ${lines[i - 1]} == EOF ]] && break
    done
  fi
  printf "printf '\\\\036'\n" >>"$script"
done

(cd "$work/run" && ln -s "$build" build && ln -s "$top/examples" examples &&
  bash "$script" >"$work/output" 2>&1) || true

# Whether the lines of file $2 are those of file $1, where a line "..." of
# $1 stands for any number of lines (trailing empty lines aside).
matches() {
  awk '
    FNR == NR { expected[++m] = $0; next }
    { actual[++n] = $0 }
    END {
      while (m > 0 && expected[m] == "") m--
      while (n > 0 && actual[n] == "") n--
      i = 1; j = 1; star = 0
      while (j <= n) {
        if (i <= m && expected[i] ~ /^ *\.\.\.$/) { star = i++; mark = j; continue }
        if (i <= m && expected[i] == actual[j]) { i++; j++; continue }
        if (!star) exit 1
        i = star + 1; j = ++mark
      }
      while (i <= m && expected[i] ~ /^ *\.\.\.$/) i++
      exit i <= m
    }
  ' "$1" "$2"
}

# Split the output at the separators and compare, command by command.
failed=0
n=0
while IFS= read -r -d $'\036' chunk || [[ -n $chunk ]]; do
  n=$((n + 1))
  ((n <= count)) || break
  printf '%s\n' "${chunk%$'\n'}" >"$work/actual/$n"
  if ! matches "$work/expected/$n" "$work/actual/$n"; then
    failed=1
    echo "doc-example.sh: ${commands[n - 1]} printed (< $doc, > run):" >&2
    diff "$work/expected/$n" "$work/actual/$n" >&2 || true
  fi
done <"$work/output"
if ((n < count)); then
  echo "doc-example.sh: only $n of $count commands ran" >&2
  failed=1
fi
((failed == 0)) && echo "doc-example.sh: the example under \"$heading\" in $doc runs as written"
exit "$failed"
