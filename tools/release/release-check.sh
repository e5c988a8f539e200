#!/usr/bin/env bash
# release-check.sh EXE DEV_BUILD ROOT_CACHE: the release executable on the
# oldest distribution we support, a Debian 11 root file system made with
# `debootstrap --variant=minbase bullseye` from Debian's mirror (kept in
# ROOT_CACHE between runs; remove it to start afresh):
#   - `--help` prints there exactly what it prints on this machine;
#   - `start` pushes a scored task to the reference manager on loopback
#     (smoke.sh with the root).
# Needs root (debootstrap, chroot, mounting /proc in the root).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exe=${1:?usage: release-check.sh EXE DEV_BUILD ROOT_CACHE}
build=${2:?usage: release-check.sh EXE DEV_BUILD ROOT_CACHE}
cache=${3:?usage: release-check.sh EXE DEV_BUILD ROOT_CACHE}
suite=bullseye
start=$SECONDS

die() {
  echo "release-check: $*" >&2
  exit 1
}
[[ -f $exe ]] || die "$exe has not been built; run 'make release' first"
[[ $(id -u) == 0 ]] || die "needs root (debootstrap and chroot)"

# ---- the root file system, made once -------------------------------------------------
root=$("$here/debian-root.sh" "$cache") || die "no Debian 11 root"
# shellcheck disable=SC2016  # expanded by the shell in the root
echo "== $(chroot "$root" sh -c '. /etc/os-release && echo "$PRETTY_NAME"'), glibc $(chroot "$root" ldd --version | head -n 1 | awk '{print $NF}')"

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
here_help=$("$exe" --help 2>&1) || die "--help failed on this machine: $here_help"
there_help=$(chroot "$root" /tmp/zelk-help/zelk-agent --help 2>&1) || die "--help failed in the $suite root: $there_help"
if [[ $here_help != "$there_help" ]]; then
  diff <(printf '%s\n' "$here_help") <(printf '%s\n' "$there_help") >&2 || true
  die "--help prints something else in the $suite root"
fi
echo "ok    --help prints the same $(wc -l <<<"$here_help") lines in the $suite root"

# ---- start: a scored task --------------------------------------------------------------
"$here/smoke.sh" "$exe" "$build" "$root"
echo "ok    the release executable ran register and start in the $suite root ($((SECONDS - start)) s in all)"
