#!/usr/bin/env bash
# archive.sh OUT_DIR KEY EXE VERSION: writes OUT_DIR/zelk-agent-VERSION-KEY.tar.gz,
# the release archive an operator installs from, and prints its name. In
# the folder zelk-agent-VERSION-KEY/:
#   zelk-agent            EXE (and zelk-agent.versions, when EXE.versions exists)
#   install.sh            packaging/install.sh
#   INSTALL.md            packaging/INSTALL.md
#   systemd/...           packaging/systemd/* for a linux-* KEY,
#   launchd/...           packaging/launchd/* for a darwin-* KEY
#   SHA256SUMS            the digests of all of the above (sha256sum -c SHA256SUMS)
#
# The same inputs give the same bytes: names sorted, owner and group 0,
# modes 0755 for programs and 0644 otherwise, every mtime SOURCE_DATE_EPOCH
# (default: the time of the last commit), gzip without a name or time.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$(cd "$here/../.." && pwd)
usage="usage: archive.sh OUT_DIR KEY EXE VERSION"
out=${1:?$usage}
key=${2:?$usage}
exe=${3:?$usage}
version=${4:?$usage}

die() {
  echo "archive: $*" >&2
  exit 1
}
[[ -f $exe ]] || die "$exe is missing"
[[ $version =~ ^[A-Za-z0-9._+-]+$ ]] || die "version '$version' is not a plain name"
case $key in
  linux-*) services=systemd ;;
  darwin-*) services=launchd ;;
  *) die "no service files for the platform key '$key' (linux-* or darwin-*)" ;;
esac
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null) || SOURCE_DATE_EPOCH=0
fi
[[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || die "SOURCE_DATE_EPOCH '$SOURCE_DATE_EPOCH' is not a number"

name=zelk-agent-$version-$key
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "$out/.archive.XXXXXX")
trap 'rm -rf "$stage"' EXIT
dir=$stage/$name
mkdir -p "$dir/$services"
install -m 0755 "$exe" "$dir/zelk-agent"
[[ ! -f $exe.versions ]] || install -m 0644 "$exe.versions" "$dir/zelk-agent.versions"
install -m 0755 "$src/packaging/install.sh" "$dir/install.sh"
install -m 0644 "$src/packaging/INSTALL.md" "$dir/INSTALL.md"
for f in "$src/packaging/$services"/*; do
  install -m 0644 "$f" "$dir/$services/"
done
chmod 0755 "$dir" "$dir/$services"
(cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum >"$stage/SHA256SUMS")
mv "$stage/SHA256SUMS" "$dir/SHA256SUMS"
chmod 0644 "$dir/SHA256SUMS"

tar -C "$stage" --sort=name --format=ustar --owner=0 --group=0 --numeric-owner \
  --mtime="@$SOURCE_DATE_EPOCH" -cf - "$name" | gzip -n -9 >"$stage/$name.tar.gz"
mv -f "$stage/$name.tar.gz" "$out/$name.tar.gz"
echo "$out/$name.tar.gz"
