#!/usr/bin/env bash
# release-check.sh EXE DEV_BUILD ROOT_CACHE [KEY [REFERENCE_EXE]]: the
# release executable for the platform KEY (linux-amd64 by default, or
# linux-arm64) on the oldest distribution we support, a Debian 11 root file
# system of KEY's architecture made with `debootstrap --variant=minbase
# bullseye` from Debian's mirror (debian-root.sh, kept in ROOT_CACHE between
# runs; remove it to start afresh; an arm64 root runs through qemu's binfmt
# handler):
#   - `--help` prints there exactly what REFERENCE_EXE (default EXE) prints
#     on this machine;
#   - `start` pushes a scored task to the reference manager on loopback
#     (smoke.sh with the root).
# Needs root (debootstrap, chroot, mounting /proc in the root).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage='usage: release-check.sh EXE DEV_BUILD ROOT_CACHE [KEY [REFERENCE_EXE]]'
exe=${1:?$usage}
build=${2:?$usage}
cache=${3:?$usage}
key=${4:-linux-amd64}
reference=${5:-$exe}
suite=bullseye
start=$SECONDS

die() {
  echo "release-check: $*" >&2
  exit 1
}
[[ -f $exe ]] || die "$exe has not been built; run 'make release' first"
[[ -f $reference ]] || die "$reference has not been built; run 'make release' first"
[[ $(id -u) == 0 ]] || die "needs root (debootstrap and chroot)"
case $key in
  linux-amd64 | linux-arm64) arch=${key#linux-} ;;
  *) die "no Debian root for $key" ;;
esac

# ---- the root file system, made once -------------------------------------------------
root=$("$here/debian-root.sh" "$cache" "$arch") || die "no Debian 11 root for $arch"
# shellcheck disable=SC2016  # expanded by the shell in the root
echo "== $(chroot "$root" sh -c '. /etc/os-release && echo "$PRETTY_NAME"') ($arch), glibc $(chroot "$root" ldd --version | head -n 1 | awk '{print $NF}')"

mounted=0
# shellcheck disable=SC2317  # called through the trap
cleanup() {
  ((mounted == 0)) || umount "$root/proc" || umount -l "$root/proc" || true
  rm -rf "${root:?}/tmp/zelk-help"
}
trap cleanup EXIT
mount -t proc proc "$root/proc"
mounted=1

# ---- --help, here and there ------------------------------------------------------------
mkdir -p "$root/tmp/zelk-help"
cp "$exe" "$root/tmp/zelk-help/zelk-agent"
here_help=$("$reference" --help 2>&1) || die "--help of $reference failed on this machine: $here_help"
there_help=$(chroot "$root" /tmp/zelk-help/zelk-agent --help 2>&1) || die "--help failed in the $suite root: $there_help"
if [[ $here_help != "$there_help" ]]; then
  diff <(printf '%s\n' "$here_help") <(printf '%s\n' "$there_help") >&2 || true
  die "--help prints something else in the $suite root"
fi
echo "ok    --help prints in the $suite $arch root the same $(wc -l <<<"$here_help") lines as $reference here"

# ---- start: a scored task --------------------------------------------------------------
"$here/smoke.sh" "$exe" "$build" "$root"
echo "ok    the release executable for $key ran register and start in the $suite root ($((SECONDS - start)) s in all)"
