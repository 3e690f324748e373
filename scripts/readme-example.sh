#!/usr/bin/env bash
# Runs a worked example of README.md as it is written there and checks that
# each command prints what the README shows:
#   scripts/readme-example.sh "HEADING" BUILD_DIR
# The example is the first indented block after the line "HEADING" (a
# Markdown heading's text) whose first line begins with "$ ". Each line that
# begins with "$ " is a command, with the lines of its here-document up to
# the closing EOF; the lines that follow it, up to the next command, are what
# it must print, exactly (trailing line feeds aside). The commands run one
# after another in one bash, in a new empty folder where build/ is BUILD_DIR
# and examples/ the repository's; the folder is removed at the end. Exits 0
# when every command printed what the README shows, else 1 with a diff.
set -euo pipefail
heading=$1
build=$(realpath "$2")
top=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The example's lines, without their four-space indent.
mapfile -t lines < <(awk -v heading="$heading" '
  !found && $0 ~ "^#+ " heading "$" { found = 1; next }
  found && !started && /^    \$ / { started = 1 }
  started && /^    / { print substr($0, 5); next }
  started { exit }
' "$top/README.md")
if ((${#lines[@]} == 0)); then
  echo "readme-example.sh: no example under \"$heading\" in README.md" >&2
  exit 1
fi

# The commands into one script, each followed by a separator byte; what
# each must print into expected/N.
script=$work/example.sh
mkdir "$work/expected" "$work/run"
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

# Split the output at the separators and compare, command by command.
failed=0
n=0
while IFS= read -r -d $'\036' chunk || [[ -n $chunk ]]; do
  n=$((n + 1))
  ((n <= count)) || break
  expected=$(cat "$work/expected/$n")
  actual=$(printf '%s' "$chunk")
  if [[ $actual != "$expected" ]]; then
    failed=1
    echo "readme-example.sh: ${commands[n - 1]} printed (< README, > run):" >&2
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2 || true
  fi
done <"$work/output"
if ((n < count)); then
  echo "readme-example.sh: only $n of $count commands ran" >&2
  failed=1
fi
((failed == 0)) && echo "readme-example.sh: the example under \"$heading\" runs as written"
exit "$failed"
