#!/usr/bin/env bash
# build.sh KEY DEPS_DIR BUILD_DIR OUT [CMAKE_ARGS...]: the release executable
# for the platform KEY with the toolchain deps.sh laid out in DEPS_DIR/KEY:
# configures BUILD_DIR (CMAKE_ARGS last, so they win), builds the agent,
# strips it into OUT and checks it, and writes OUT.versions beside it. OUT
# is replaced only once every check has passed. JOBS sets the parallel jobs.
#
# The checks: the platform key compiled in is KEY (check-key.sh); a Linux
# file needs nothing of the machine but glibc 2.28 (check-artifact.sh); a
# macOS file passes check-macho.sh.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage='usage: build.sh KEY DEPS_DIR BUILD_DIR OUT [CMAKE_ARGS...]'
key=${1:?$usage}
deps=${2:?$usage}
build=${3:?$usage}
out=${4:?$usage}
shift 4
deps=$(cd "$deps" && pwd)
toolchain=$deps/$key/toolchain.cmake

die() {
  echo "release: $*" >&2
  exit 1
}
[[ -f $toolchain ]] || die "$toolchain is missing (tools/release/deps.sh $deps $key makes it)"

case $key in
  linux-amd64) strip=(strip) ;;
  # GNU strip reads neither another architecture's ELF nor Mach-O;
  # llvm-strip reads both and keeps a Mach-O code signature valid.
  linux-arm64 | darwin-*) strip=(llvm-strip-14) ;;
  *) die "unknown platform key '$key'" ;;
esac
command -v "${strip[0]}" >/dev/null || die "${strip[0]} is not installed (Debian: apt-get install llvm-14)"
if [[ $key == darwin-* ]]; then
  [[ -f $here/check-macho.sh ]] ||
    die "$key: tools/release/check-macho.sh, which checks a macOS executable, is not there yet"
  check=(bash "$here/check-macho.sh")
else
  check=("$here/check-artifact.sh")
fi

# A build folder configured with another toolchain file (a deps folder of
# the time when there was one platform) starts afresh: CMake keeps the first
# compiler it found.
cache=$build/CMakeCache.txt
if [[ -f $cache ]] && ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$toolchain" "$cache" &&
  ! grep -qxF "CMAKE_TOOLCHAIN_FILE:UNINITIALIZED=$toolchain" "$cache"; then
  echo "release: $build was configured with another toolchain; configuring it afresh" >&2
  rm -rf "$cache" "$build/CMakeFiles"
fi
cmake -S "$here/../.." -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DBUILD_TESTING=OFF -DZELK_TOOLS=OFF -DZELK_CCACHE=OFF -DZELK_LEAN=ON "$@"
cmake --build "$build" -j"${JOBS:-2}" --target zelk-agent

mkdir -p "$(dirname "$out")"
rm -f "$out.tmp"
"${strip[@]}" -o "$out.tmp" "$build/zelk-agent"
"$here/check-key.sh" "$out.tmp" "$key"
"${check[@]}" "$out.tmp" "$key"
{
  echo "zelk-agent     $(sed -n 's/^ZELK_VERSION:STRING=//p' "$cache")"
  cat "$deps/$key/versions"
} >"$out.versions.tmp"
mv -f "$out.tmp" "$out"
mv -f "$out.versions.tmp" "$out.versions"
echo "$out: the release executable for $key ($(stat -c %s "$out") bytes)"
echo "$out.versions: what it links in"
sed 's/^/  /' "$out.versions"
