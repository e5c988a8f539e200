#!/bin/sh
# repro-check.sh DEPS [VERSION_A VERSION_B [MAX_BYTES]]: checks that the
# release executable depends only on its source and its dependencies, not
# on the folder it is built in. Builds `make release` twice from the
# committed tree (HEAD), in two folders of different names and depths, with
# ZELK_VERSION set to VERSION_A and VERSION_B (default 1.0 and 2.0), both
# with the release dependencies in DEPS (a folder made by `make
# release-deps`, reused as it is). The two files must have the same size and
# differ in at most MAX_BYTES bytes (default 2: the version's own bytes), so
# that an update patch between two builds carries only what changed.
#
# Takes two release builds' time (no compiler cache); run by hand or in a
# release job, not in `make test`. Exit status: 0 when the builds agree, 1
# when they differ more, 2 on a failed build.
set -eu

deps=$(realpath "${1:?usage: repro-check.sh DEPS [VERSION_A VERSION_B [MAX_BYTES]]}")
version_a=${2:-1.0}
version_b=${3:-2.0}
max=${4:-2}
src=$(cd "$(dirname "$0")/../.." && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/zelk-repro.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Folder names of different lengths, so that any path that leaks in moves
# the bytes after it.
dir_a=$work/a
dir_b=$work/another/folder/for/the/second/build
mkdir -p "$dir_a" "$dir_b"

build() {  # build DIR VERSION
  git -C "$src" archive HEAD | tar -x -C "$1"
  echo "repro-check: building $2 in $1" >&2
  make -C "$1" release RELEASE_DEPS="$deps" CMAKE_FLAGS="-DZELK_VERSION=$2" \
    >"$1.log" 2>&1 || { tail -n 30 "$1.log" >&2; echo "repro-check: build failed ($1)" >&2; exit 2; }
}
build "$dir_a" "$version_a"
build "$dir_b" "$version_b"

a=$dir_a/dist/zelk-agent
b=$dir_b/dist/zelk-agent
size_a=$(wc -c <"$a")
size_b=$(wc -c <"$b")
differing=$(cmp -l "$a" "$b" | wc -l || true)
echo "repro-check: $version_a $size_a bytes, $version_b $size_b bytes, $differing bytes differ"
if [ "$size_a" -ne "$size_b" ] || [ "$differing" -gt "$max" ]; then
  echo "repro-check: the builds differ by more than the version (at most $max bytes)" >&2
  cmp -l "$a" "$b" | head -n 20 >&2
  exit 1
fi
