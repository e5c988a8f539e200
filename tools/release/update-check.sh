#!/usr/bin/env bash
# update-check.sh RELEASE_BUILD DEV_BUILD ROOT_CACHE: a release file updates
# itself to the next release, in the Debian 11 root file system that
# release-check.sh uses (debian-root.sh, kept in ROOT_CACHE):
#
#   - versions A and B of the release build RELEASE_BUILD (linux-amd64, as
#     `make release` configured it) are linked (zelk-agent-update-a and -b:
#     the same build with another version, a 2 s update period, the update
#     host updates.zelk.test and the test release key), stripped and checked
#     like dist/zelk-agent;
#   - tools/publish-update publishes B, signed with the test release key,
#     with a patch from A, from dist-shaped folders;
#   - the reference manager of DEV_BUILD serves that folder and is the
#     agents' HTTP proxy (so updates.zelk.test leads to it), the model
#     stand-in answers the task;
#   - A, registered and started in the root, finds B, patches itself, starts
#     again in place as B and pushes a scored task as B.
#
# Needs root (chroot, mounting /proc in the root). Prints what it did; exit
# status 0 once B pushed a scored task, 1 otherwise. UPDATE_CHECK_SECONDS
# bounds the wait (default 180).
set -euo pipefail
# shellcheck source=processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$(cd "$here/../.." && pwd)
usage='usage: update-check.sh RELEASE_BUILD DEV_BUILD ROOT_CACHE'
release=${1:?$usage}
build=${2:?$usage}
cache=${3:?$usage}
deadline=$((SECONDS + ${UPDATE_CHECK_SECONDS:-180}))
start=$SECONDS
reward=0xDE000000000000000000000000000000000000A0
manager=$build/tools/devmanager/zelk-devmanager
standin=$build/tools/devmanager/zelk-model-standin
bspatch=$build/tools/zelk-bspatch

die() {
  echo "update-check: $*" >&2
  exit 1
}
[[ $(id -u) == 0 ]] || die "needs root (chroot)"
[[ -f $release/CMakeCache.txt ]] || die "$release is not a configured release build; run 'make release' first"
for f in "$manager" "$standin" "$bspatch"; do
  [[ -x $f ]] || die "$f is missing"
done
root=$("$here/debian-root.sh" "$cache" amd64) || die "no Debian 11 root"

work=$(mktemp -d "${TMPDIR:-/tmp}/zelk-update-check.XXXXXX")
inside=/tmp/zelk-update-check.$$
pids=()
mounted=0
# shellcheck disable=SC2317  # called through the trap
cleanup() {
  stop_pids
  ((mounted == 0)) || umount "$root/proc" || umount -l "$root/proc" || true
  rm -rf "$work" "${root:?}$inside"
}
trap cleanup EXIT

# ---- versions A and B --------------------------------------------------------------------
cmake --build "$release" -j"${JOBS:-2}" --target zelk-agent-update-a zelk-agent-update-b >"$work/build.log" 2>&1 || {
  tail -n 30 "$work/build.log" >&2
  die "linking versions A and B in $release failed"
}
version=$(sed -n 's/^ZELK_VERSION:STRING=//p' "$release/CMakeCache.txt")
a=$version-update-a
b=$version-update-b
for v in a b; do
  mkdir -p "$work/$v/linux-amd64"
  strip -o "$work/$v/linux-amd64/zelk-agent" "$release/zelk-agent-update-$v"
  "$here/check-key.sh" "$work/$v/linux-amd64/zelk-agent" linux-amd64 >/dev/null ||
    die "version $v: $("$here/check-key.sh" "$work/$v/linux-amd64/zelk-agent" linux-amd64)"
  "$here/check-artifact.sh" "$work/$v/linux-amd64/zelk-agent" linux-amd64 >"$work/check-$v.log" || {
    cat "$work/check-$v.log" >&2
    die "version $v is not a release executable"
  }
done
echo "ok    release files $a and $b ($(stat -c %s "$work/a/linux-amd64/zelk-agent") and $(stat -c %s "$work/b/linux-amd64/zelk-agent") bytes)"

# ---- B published ---------------------------------------------------------------------------
ZELK_BSPATCH=$bspatch "$src/tools/publish-update" --sign-key "$src/tests/data/update_keys/release.pem" \
  --pubkey "$src/tests/data/update_keys/release.pub.pem" "$work/updates" "$b" "$work/b" "$a" "$work/a" \
  >"$work/publish.log" 2>&1 || {
  cat "$work/publish.log" >&2
  die "publish-update failed"
}
grep -q "patch from $a .*checked" "$work/publish.log" || die "publish-update made no patch from $a: $(cat "$work/publish.log")"
echo "ok    publish-update published $b with a patch from $a"

# ---- manager, update server and model ----------------------------------------------------
"$manager" --listen 127.0.0.1:0 --updates "$work/updates" >"$work/manager.log" 2>&1 &
pids+=($!)
mgr_url=$(wait_url "$work/manager.log" "${pids[-1]}")
"$standin" --listen 127.0.0.1:0 --tokens-per-second 50 --max-sleep-ms 200 >"$work/standin.log" 2>&1 &
pids+=($!)
model_url=$(wait_url "$work/standin.log" "${pids[-1]}")
echo "manager and update server $mgr_url, model stand-in $model_url"

# ---- A in the root ---------------------------------------------------------------------------
# shellcheck disable=SC2016  # expanded by the shell in the root
echo "== $(chroot "$root" sh -c '. /etc/os-release && echo "$PRETTY_NAME"')"
mount -t proc proc "$root/proc"
mounted=1
dir=$root$inside
mkdir -p "$dir/bin"
cp "$work/a/linux-amd64/zelk-agent" "$dir/bin/zelk-agent"
printf '#!/bin/sh\nexit 0\n' >"$dir/bin/ollama"
chmod 0755 "$dir/bin/ollama" "$dir/bin/zelk-agent"
run=(chroot "$root" env -i PATH="$inside/bin:/usr/bin:/bin" HOME=/)

out=$("${run[@]}" "$inside/bin/zelk-agent" register -p "$inside/keys" -e "$mgr_url" -r "$reward" 2>&1) || true
[[ $out == *"Register successfully!"* ]] || die "register failed: $out"

# The update host is a name of the build: HTTP_PROXY leads its requests to
# the manager; the manager and the model are reached directly.
"${run[@]}" HTTP_PROXY="$mgr_url" NO_PROXY=127.0.0.1 OLLAMA_HOST="${model_url#http://}" \
  "$inside/bin/zelk-agent" start -p "$inside/keys" -e "$mgr_url" >"$work/agent.log" 2>&1 &
pids+=($!)
agent_pid=${pids[-1]}

pushes() { grep -cE 'push +agent=\S+ task=\S+ status=finished score=[1-9]' "$work/manager.log" || true; }
want=$(sha256sum "$work/b/linux-amd64/zelk-agent" | cut -d' ' -f1)
as_b=''
while ((SECONDS < deadline)); do
  if [[ -z $as_b ]] && grep -qF "current version is:  $b" "$work/agent.log"; then
    # Pushes counted from here on are B's.
    as_b=$(pushes)
    echo "ok    $a patched itself to $b and started again in place ($((SECONDS - start)) s)"
    [[ $(sha256sum "$dir/bin/zelk-agent" | cut -d' ' -f1) == "$want" ]] ||
      die "the executable in the root is not $b's file"
  fi
  if [[ -n $as_b ]] && (($(pushes) > as_b)); then
    grep -E '^(register|update|push) ' "$work/manager.log" | sed 's/^/manager: /'
    echo "ok    $b pushed a scored task ($((SECONDS - start)) s in all)"
    exit 0
  fi
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.2
done
echo "update-check: $a did not become $b and push a scored task; the agent said:" >&2
tail -n 40 "$work/agent.log" >&2
echo "and the manager:" >&2
tail -n 30 "$work/manager.log" >&2
exit 1
