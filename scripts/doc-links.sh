#!/usr/bin/env bash
# Checks that the documents point where they say: every relative link of
# README.md and docs/*.md leads to a file of the repository and, where it
# names a section (FILE#anchor), to a heading of that file; and every
# docs/NAME.md that a program's text, a test or a script names is there.
#   scripts/doc-links.sh
# Exits 0 when all hold, else 1 naming each one that does not.
set -euo pipefail
cd "$(dirname "$0")/.."

# The anchors of a Markdown file's headings, one a line, as the usual
# renderers make them: lower case, blanks to hyphens, other punctuation gone.
anchors() {
  awk '
    /^```/ { fenced = !fenced; next }
    fenced || !/^#+ / { next }
    {
      text = tolower($0)
      sub(/^#+ /, "", text)
      gsub(/[^a-z0-9 _-]/, "", text)
      gsub(/ /, "-", text)
      print text
    }
  ' "$1"
}

# Each link of a Markdown file outside code: its target, one a line.
links() {
  awk '
    /^```/ { fenced = !fenced; next }
    fenced || /^    / { next }
    {
      line = $0
      gsub(/`[^`]*`/, "", line)
      while (match(line, /\]\([^)]*\)/)) {
        print substr(line, RSTART + 2, RLENGTH - 3)
        line = substr(line, RSTART + RLENGTH)
      }
    }
  ' "$1"
}

failed=0
for doc in README.md docs/*.md; do
  while IFS= read -r target; do
    [[ $target == *://* || $target == mailto:* ]] && continue
    path=${target%%#*}
    anchor=
    [[ $target == *'#'* ]] && anchor=${target#*#}
    file=$doc
    [[ -n $path ]] && file=$(dirname "$doc")/$path
    if [[ ! -e $file ]]; then
      echo "doc-links.sh: $doc links to $target: no such file" >&2
      failed=1
    elif [[ -n $anchor ]] && ! anchors "$file" | grep -qxF -- "$anchor"; then
      echo "doc-links.sh: $doc links to $target: no such heading" >&2
      failed=1
    fi
  done < <(links "$doc")
done

while IFS= read -r named; do
  if [[ ! -e $named ]]; then
    echo "doc-links.sh: $named is named in the sources and is not there" >&2
    failed=1
  fi
done < <(grep -rhoE 'docs/[a-z_-]+\.md' CMakeLists.txt [a-z]*/ --exclude='*.md' \
  --exclude-dir='build*' | sort -u)

((failed == 0)) && echo "doc-links.sh: every link of the documents leads somewhere"
exit "$failed"
