#!/usr/bin/env bash
# promtool.sh CACHE: installs CACHE/promtool/promtool, the checker of the
# Prometheus text format that the metrics tests run (`promtool check
# metrics`), from Debian's `prometheus` package without its server: the
# pinned .deb is fetched with `apt-get download`, checked against the SHA-256
# below, unpacked with `dpkg -x`, and only promtool is kept. Does nothing when
# that version is in place already. `make deps` runs it.
#
# A machine of another architecture, or an archive that no longer offers the
# pinned version (a newer Debian point release replaced it: update the pin
# from `apt-cache show prometheus`), gets a warning and no promtool; the
# tests that need it are then skipped with a reason. A download that does not
# match its checksum is an error.
set -euo pipefail

version=2.42.0+ds-5+deb12u1
declare -A sha256=(
  [amd64]=81d59a24fce84f7fbe97a45a4f2914b6a5881b5cd1db2a6a0e129e515e1a5f55
)

cache=${1:?usage: promtool.sh CACHE}
dest=$cache/promtool
arch=$(dpkg --print-architecture)
stamp="prometheus $version $arch"

if [[ -x $dest/promtool && -f $dest/.version && $(cat "$dest/.version") == "$stamp" ]]; then
  exit 0
fi
want=${sha256[$arch]:-}
if [[ -z $want ]]; then
  echo "promtool.sh: warning: no pinned prometheus package for $arch; the metrics format checks will be skipped" >&2
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fetch() { (cd "$work" && apt-get download -q "prometheus=$version") >"$work/apt.log" 2>&1; }
if ! fetch; then
  # The package lists may be older than the pin.
  SUDO=$([[ $(id -u) == 0 ]] || echo sudo)
  $SUDO apt-get update -qq >/dev/null 2>&1 || true
  if ! fetch; then
    echo "promtool.sh: warning: prometheus=$version is not offered by the package archive; the metrics format checks will be skipped" >&2
    sed 's/^/  /' "$work/apt.log" >&2
    exit 0
  fi
fi
debs=("$work"/prometheus_*.deb)
got=$(sha256sum "${debs[0]}" | cut -d' ' -f1)
if [[ $got != "$want" ]]; then
  echo "promtool.sh: ${debs[0]##*/}: SHA-256 $got, expected $want" >&2
  exit 1
fi
dpkg -x "${debs[0]}" "$work/root"
mkdir -p "$dest"
install -m 0755 "$work/root/usr/bin/promtool" "$dest/promtool.tmp"
mv -f "$dest/promtool.tmp" "$dest/promtool"
printf '%s\n' "$stamp" >"$dest/.version"
echo "promtool.sh: $dest/promtool ($stamp)"
