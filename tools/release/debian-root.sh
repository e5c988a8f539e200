#!/usr/bin/env bash
# debian-root.sh CACHE [ARCH]: makes (once) a Debian 11 (bullseye) minbase
# root file system for ARCH (amd64 by default, or arm64) with debootstrap
# from Debian's mirror, kept in CACHE between runs (remove it to start
# afresh), and prints its path. Needs root. An arm64 root on another machine
# needs qemu-user-static and its binfmt handler (registered here when missing)
# for programs run by chroot.
set -euo pipefail
cache=${1:?usage: debian-root.sh CACHE [ARCH]}
arch=${2:-$(dpkg --print-architecture)}
suite=bullseye
mirror=http://deb.debian.org/debian

die() {
  echo "debian-root: $*" >&2
  exit 1
}
[[ $(id -u) == 0 ]] || die "needs root (debootstrap and chroot)"
command -v debootstrap >/dev/null || die "debootstrap is not installed"

# binfmt_ready: the kernel runs foreign (arm64) programs through qemu.
binfmt_ready() {
  [[ $arch == "$(dpkg --print-architecture)" ]] && return 0
  local name=qemu-aarch64
  [[ $arch == arm64 ]] || die "no binfmt handler known for $arch"
  command -v qemu-aarch64-static >/dev/null || die "qemu-user-static is not installed"
  [[ -e /proc/sys/fs/binfmt_misc/register ]] ||
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || die "cannot mount binfmt_misc"
  if [[ -e /proc/sys/fs/binfmt_misc/$name ]]; then
    grep -q '^flags: .*F' "/proc/sys/fs/binfmt_misc/$name" && return 0
    # Registered without F (binfmt-support's default): the interpreter is
    # not found inside a chroot. Register it again, with F.
    echo -1 >"/proc/sys/fs/binfmt_misc/$name" || die "cannot replace the $name binfmt handler"
  fi
  local conf=/usr/lib/binfmt.d/$name.conf
  [[ -f $conf ]] || die "$conf is missing (qemu-user-static)"
  # Debian's flags as they are (its interpreter's name tells qemu about P),
  # with F: the kernel opens the interpreter now, so it works in a chroot too.
  local line flags
  line=$(grep -v '^#' "$conf" | head -n 1)
  flags=${line##*:}
  [[ $flags == *F* ]] || line+=F
  printf '%s' "$line" >/proc/sys/fs/binfmt_misc/register ||
    die "cannot register the $name binfmt handler"
}

binfmt_ready
root=$cache/$suite-minbase-$arch
# Roots made before this script named the architecture.
[[ $arch == amd64 && ! -e $root && -f $cache/$suite-minbase/.complete ]] && root=$cache/$suite-minbase
if [[ ! -f $root/.complete ]]; then
  echo "== Making a Debian 11 ($suite, $arch) minbase root in $root (once; a few minutes)" >&2
  rm -rf "$root" "$root.tmp"
  mkdir -p "$cache"
  debootstrap --arch="$arch" --variant=minbase "$suite" "$root.tmp" "$mirror" \
    >"$cache/debootstrap-$arch.log" 2>&1 || {
    tail -n 20 "$cache/debootstrap-$arch.log" >&2
    die "debootstrap failed (log: $cache/debootstrap-$arch.log)"
  }
  mv "$root.tmp" "$root"
  touch "$root/.complete"
fi
printf '%s\n' "$root"
