#!/usr/bin/env bash
# check-scripts.sh [SRC]: runs shellcheck over every shell script of the tree SRC
# (default: this checkout): the files git tracks, or failing git all files,
# whose first line names sh, bash or dash, with the files they source
# (-x, looked up beside each script). Exit status 77 (a skip) when the
# program is missing (Debian's package shellcheck).
set -euo pipefail
src=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
command -v shellcheck >/dev/null || {
  echo "SKIPPED: shellcheck is not installed (apt-get install shellcheck)"
  exit 77
}
cd "$src"
if files=$(git ls-files --cached --others --exclude-standard 2>/dev/null) && [[ -n $files ]]; then :; else
  files=$(find . -path ./.git -prune -o -path './build*' -prune -o -path ./.deps -prune -o -type f -print | sed 's|^\./||')
fi
scripts=()
while IFS= read -r f; do
  [[ -f $f ]] || continue
  IFS= read -r first <"$f" 2>/dev/null || continue
  [[ $first =~ ^#!.*[/\ ](ba|da)?sh([[:space:]]|$) ]] && scripts+=("$f")
done <<<"$files"
((${#scripts[@]} > 0)) || {
  echo "FAIL: no shell scripts found in $src"
  exit 1
}
shellcheck -x -P SCRIPTDIR "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts clean ($(shellcheck --version | sed -n 's/^version: //p'))"
