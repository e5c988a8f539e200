#!/usr/bin/env bash
# artifact-test.sh EXE DEV_BUILD: the test of the release executable that
# `make test` runs: what it asks of the machine (check-artifact.sh), the list
# of versions beside it (EXE.versions), then the whole path (register, start,
# one scored task) against the reference manager of the developer build
# (smoke.sh). Exit status 77 (a skip) when EXE has not
# been built.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exe=${1:?usage: artifact-test.sh EXE DEV_BUILD}
build=${2:?usage: artifact-test.sh EXE DEV_BUILD}
if [[ ! -f $exe ]]; then
  echo "SKIPPED: $exe has not been built; run 'make release' first to test the release executable"
  exit 77
fi
echo "== $exe: what it needs of the machine"
"$here/check-artifact.sh" "$exe"
echo "== $exe.versions: the versions of what it links in"
[[ -f $exe.versions ]] || {
  echo "FAIL: $exe.versions is missing; make release writes it beside $exe"
  exit 1
}
for part in zelk-agent toolchain libc++ OpenSSL zlib libbz2 libcurl; do
  grep -q "^$part " "$exe.versions" || {
    echo "FAIL: $exe.versions names no version of $part"
    exit 1
  }
done
sed 's/^/  /' "$exe.versions"
echo "== $exe: register, start, one scored task against the reference manager"
"$here/smoke.sh" "$exe" "$build"
