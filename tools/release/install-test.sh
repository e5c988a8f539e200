#!/usr/bin/env bash
# install-test.sh EXE DEV_BUILD: the release archive of EXE (archive.sh) and
# its install.sh in a Debian 11 root file system (debian-root.sh, kept in
# ZELK_ROOTS, default ~/.cache/zelk-agent/roots; this test writes only to an
# overlay on it, which it removes), against the reference manager of the
# developer build DEV_BUILD on loopback. systemd is not PID 1 there, so the
# service is installed but not started, as in a container.
#
#   - the archive: the same bytes twice, fixed owner and times, its SHA256SUMS;
#   - wrong arguments, no root and a refused registration change nothing;
#   - an install: the user, the folders' and files' owners and modes, the
#     settings, the unit (systemd-analyze verify), one key pair, registered;
#   - a second run with a newer archive: the agent replaced, the key pair and
#     the settings kept, no second registration; a new reward address
#     registers the same key pair again;
#   - --uninstall keeps the key pair (root's), a later install reuses it;
#   - --purge asks first, then leaves the root as it was.
#
# Exit status 77 (a skip) without EXE, without root, or without the means to
# make the root; 1 on the first failed check.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$(cd "$here/../.." && pwd)
exe=${1:?usage: install-test.sh EXE DEV_BUILD}
build=${2:?usage: install-test.sh EXE DEV_BUILD}
manager=$build/tools/devmanager/zelk-devmanager
cache=${ZELK_ROOTS:-$HOME/.cache/zelk-agent/roots}
arch=$(dpkg --print-architecture 2>/dev/null || echo amd64)
reward1=0xDE000000000000000000000000000000000000A1
reward2=0xDE000000000000000000000000000000000000A2
ollama=127.0.0.1:11999

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
ok() { echo "ok    $*"; }

[[ -f $exe ]] || skip "$exe has not been built; run 'make release' first to test the install"
[[ $(id -u) == 0 ]] || skip "the install test needs root (chroot, mounts, users in a Debian 11 root)"
command -v systemd-analyze >/dev/null || skip "systemd-analyze is missing (Debian's systemd package)"
[[ -f $cache/bullseye-minbase-$arch/.complete ]] || command -v debootstrap >/dev/null ||
  skip "no Debian 11 root in $cache and no debootstrap to make one (apt-get install debootstrap)"
[[ -x $manager ]] || fail "$manager is missing"

lower=$("$here/debian-root.sh" "$cache" "$arch") || fail "no Debian 11 root"
work=$(mktemp -d "${TMPDIR:-/tmp}/zelk-install-test.XXXXXX")
root=$work/root
mounts=()
mgr_pid=''
# shellcheck disable=SC2317  # called through the trap
cleanup() {
  local i
  if [[ -n $mgr_pid ]]; then
    kill -TERM "$mgr_pid" 2>/dev/null || true
    wait "$mgr_pid" 2>/dev/null || true
  fi
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The root: an overlay on the shared one (a copy where overlays cannot be
# mounted), so that users and files made here never reach it.
mkdir -p "$work/upper" "$work/overlay-work" "$root"
if mount -t overlay overlay -o "lowerdir=$lower,upperdir=$work/upper,workdir=$work/overlay-work" "$root" 2>/dev/null; then
  mounts+=("$root")
else
  rmdir "$root"
  cp -a "$lower" "$root"
fi
mount -t proc proc "$root/proc"
mounts+=("$root/proc")
# Terminals of its own, for the --purge question (the root's /dev/ptmx
# opens the instance mounted beside it).
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
mounts+=("$root/dev/pts")

inroot() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C "$@"; }

# ---- the archive ---------------------------------------------------------------------------
version=$(sed -n 's/^zelk-agent  *//p' "$exe.versions" 2>/dev/null || true)
version=${version:-0.0}
key=linux-$arch
export SOURCE_DATE_EPOCH=1700000000
a1=$("$here/archive.sh" "$work/dist1" "$key" "$exe" "$version") || fail "archive.sh failed"
again=$("$here/archive.sh" "$work/dist2" "$key" "$exe" "$version")
cmp -s "$a1" "$again" || fail "archive.sh wrote different bytes from the same inputs"
name=zelk-agent-$version-$key
[[ $(basename "$a1") == "$name.tar.gz" ]] || fail "archive named $(basename "$a1"), want $name.tar.gz"
listing=$(tar --full-time -tvzf "$a1")
want=$(printf '%s\n' "$name/" "$name/INSTALL.md" "$name/SHA256SUMS" "$name/install.sh" \
  "$name/systemd/" "$name/systemd/zelk-agent.env" "$name/systemd/zelk-agent.service" \
  "$name/systemd/zelk-agent.sysusers" "$name/systemd/zelk-agent.tmpfiles" "$name/zelk-agent")
[[ -f $exe.versions ]] && want=$(printf '%s\n%s\n' "$want" "$name/zelk-agent.versions" | LC_ALL=C sort)
[[ $(tar -tzf "$a1") == "$want" ]] || fail "archive holds, in this order:
$(tar -tzf "$a1")
want:
$want"
awk '$2 != "0/0" || $4 != "2023-11-14" || $5 != "22:13:20" {exit 1}' <<<"$listing" ||
  fail "owner or time not fixed in the archive:
$listing"
grep -Eq '^-rwxr-xr-x .* '"$name"'/zelk-agent$' <<<"$listing" || fail "the agent is not 0755 in the archive"
grep -Eq '^-rw-r--r-- .* '"$name"'/INSTALL.md$' <<<"$listing" || fail "INSTALL.md is not 0644 in the archive"
ok "archive $(basename "$a1"): same bytes twice, sorted, owner 0/0, fixed time and modes"

# The upgrade: another archive whose agent differs by a few bytes at its end
# (an ELF file runs with them).
cp "$exe" "$work/zelk-agent-up"
printf '\n# upgraded\n' >>"$work/zelk-agent-up"
a2=$("$here/archive.sh" "$work/dist3" "$key" "$work/zelk-agent-up" "$version.1")

for a in "$a1" "$a2"; do
  cp "$a" "$root/tmp/"
  inroot tar -xzf "/tmp/$(basename "$a")" -C /tmp || fail "Debian 11's tar cannot unpack $(basename "$a")"
done
inroot sh -c "cd /tmp/$name && sha256sum -c SHA256SUMS" >/dev/null || fail "SHA256SUMS does not check in the root"
ok "Debian 11's tar unpacks it, its sha256sum checks SHA256SUMS"
install1=/tmp/$name/install.sh
install2=/tmp/zelk-agent-$version.1-$key/install.sh

# ---- the manager --------------------------------------------------------------------------------
"$manager" --listen 127.0.0.1:0 >"$work/manager.log" 2>&1 &
mgr_pid=$!
for ((i = 0; i < 200; i++)); do
  [[ $(head -n 1 "$work/manager.log") =~ listening\ on\ (http://[^ ]+)$ ]] && break
  sleep 0.05
done
mgr=${BASH_REMATCH[1]:-}
[[ -n $mgr ]] || fail "the manager did not start: $(cat "$work/manager.log")"
registrations() { grep -c '^register ' "$work/manager.log" || true; }

# ---- helpers ---------------------------------------------------------------------------------------
home=/opt/korvanet/zelk-agent
keys=$home/keys
conf=/etc/zelk-agent/zelk-agent.env
unit=/etc/systemd/system/zelk-agent.service

# run NAME WANT_STATUS CMD...: runs CMD in the root, output in $out.
run() {
  local what=$1 want=$2 status=0
  shift 2
  out=$(inroot "$@" </dev/null 2>&1) || status=$?
  printf '%s\n' "$out" >"$work/last.log"
  ((status == want)) || fail "$what: exit status $status, want $want; it said:
$out"
}
said() { grep -qF -- "$1" <<<"$out" || fail "$2: the output lacks '$1'; it said:
$out"; }

# What a failed run must leave as it was: the user and group files and
# whatever the install makes.
state() {
  (cd "$root" && sha256sum etc/passwd etc/group etc/shadow etc/gshadow)
  for p in "$conf" "$unit" "$home/bin/zelk-agent" "$keys/private_key.pem" "$keys/public_key.pem"; do
    [[ ! -f $root$p ]] || (cd "$root" && sha256sum ".$p")
  done
  for p in /opt/korvanet "$home" "$keys" /etc/zelk-agent "$unit"; do
    if [[ -e $root$p ]]; then
      inroot find "$p" -printf '%p %u:%g %m %s\n' | LC_ALL=C sort
    else
      echo "$p absent"
    fi
  done
}
same_state() {
  local now
  now=$(state)
  [[ $now == "$1" ]] || fail "$2 changed the machine:
$(diff <(printf '%s\n' "$1") <(printf '%s\n' "$now") || true)"
}

# modes TABLE: each line "PATH USER GROUP MODE" holds in the root.
modes() {
  local p u g m got
  while read -r p u g m; do
    [[ -n $p ]] || continue
    got=$(inroot stat -c '%U %G %a' "$p" 2>&1) || fail "$p is missing"
    [[ $got == "$u $g $m" ]] || fail "$p is $got, want $u $g $m"
  done <<<"$1"
}
installed_modes="
/opt/korvanet root root 755
$home root root 755
$home/bin zelk zelk 755
$home/bin/zelk-agent zelk zelk 755
$keys zelk zelk 700
$keys/private_key.pem zelk zelk 600
$keys/public_key.pem zelk zelk 600
/etc/zelk-agent root root 755
$conf root root 644
$unit root root 644"

# identity: the agent's identity (as the manager shows it) of the public key
# in the root: the DER of the curve's OID and the uncompressed point, Base64.
identity() {
  local hex
  hex=3052300c06082a8648ce3d0301070000034200$(openssl pkey -pubin -in "$root$keys/public_key.pem" -outform DER |
    tail -c 65 | od -An -v -tx1 | tr -d ' \n')
  hex=$(fold -w2 <<<"$hex" | sed 's/^/\\x/' | tr -d '\n')
  # shellcheck disable=SC2059  # the format is the bytes, as \xHH escapes
  printf "$hex" | base64 -w0
}
# registered_as REWARD: the last registration was of the root's key pair with REWARD.
registered_as() {
  local line agent
  line=$(grep '^register ' "$work/manager.log" | tail -n 1)
  [[ $line =~ agent=([^ ]+)\ reward=([^ ]+) ]] || fail "no registration in the manager's log"
  agent=${BASH_REMATCH[1]}
  [[ ${BASH_REMATCH[2]} == "$1" ]] || fail "registered with reward ${BASH_REMATCH[2]}, want $1"
  [[ $(identity) == *"$agent"* ]] || fail "the manager registered $agent, not the key pair in $keys"
}

# ---- nothing changes on a wrong call ---------------------------------------------------------
before=$(state)
while IFS='|' read -r what status text args; do
  [[ -n $what ]] || continue
  read -r -a argv <<<"${args//@MGR@/$mgr}"
  run "$what" "$status" "$install1" "${argv[@]}"
  said "$text" "$what"
  same_state "$before" "$what"
  ok "$what: exit status $status, '$text', nothing changed"
done <<EOF
no arguments|2|the first install needs --endpoint URL and --reward ADDRESS|
no reward|2|the first install needs --reward ADDRESS|--endpoint @MGR@
endpoint not a URL|2|--endpoint must be an http:// or https:// URL|--endpoint manager.example --reward $reward1
unknown argument|2|unknown argument: --frobnicate|--frobnicate
a refused registration|1|nothing was changed: the machine is as it was|--endpoint @MGR@/nope --reward $reward1
EOF
grep -q '^refused .*/nope' "$work/manager.log" || fail "the manager saw no refused registration"
status=0
out=$(chroot --userspec=65534:65534 "$root" env -i PATH=/usr/bin:/bin "$install1" \
  --endpoint "$mgr" --reward "$reward1" 2>&1) || status=$?
{ ((status == 1)) && [[ $out == *"must run as root"* ]]; } || fail "not root: status $status, $out"
same_state "$before" "not root"
ok "not root: exit status 1, 'must run as root', nothing changed"

# ---- install ------------------------------------------------------------------------------------
run "install" 0 "$install1" --endpoint "$mgr" --reward "$reward1" --ollama-host "$ollama"
said "systemd is not running on this machine" "install"
said "runuser -u zelk -- env OLLAMA_HOST=$ollama $home/bin/zelk-agent start -p $keys -e $mgr" "install"
modes "$installed_modes"
inroot getent passwd zelk | awk -F: -v home="$home" '$3 < 1000 && $6 == home && $7 == "/usr/sbin/nologin" {ok = 1} END {exit !ok}' ||
  fail "user zelk: $(inroot getent passwd zelk)"
inroot getent group zelk >/dev/null || fail "no group zelk"
cmp -s "$exe" "$root$home/bin/zelk-agent" || fail "the installed agent is not $exe"
cmp -s "$src/packaging/systemd/zelk-agent.service" "$root$unit" || fail "the installed unit differs from packaging/"
settings=$(grep -v '^#' "$root$conf")
want_settings="ZELK_KEY_PATH=$keys
ZELK_MGR_ENDPOINT=$mgr
OLLAMA_HOST=$ollama
ZELK_REWARD_ADDRESS=$reward1"
[[ $settings == "$want_settings" ]] || fail "settings:
$settings
want:
$want_settings"
[[ $(inroot ls -A "$home") == $'bin\nkeys' && $(inroot ls -A "$home/bin") == zelk-agent ]] ||
  fail "left-overs: $(inroot ls -lAR "$home")"
[[ $(registrations) == 1 ]] || fail "$(registrations) registrations, want 1"
registered_as "$reward1"
ok "install: user zelk, owners and modes, settings, unit, one key pair registered"

# The root has no systemd, so the unit is checked against this machine's
# units in a folder that holds the root's unit and agent at their places.
vroot=$work/verify
mkdir -p "$vroot/usr/lib/systemd" "$vroot$(dirname "$unit")" "$vroot$home/bin"
cp -a /usr/lib/systemd/system "$vroot/usr/lib/systemd/"
cp -p "$root$unit" "$vroot$unit"
cp -p "$root$home/bin/zelk-agent" "$vroot$home/bin/"
if ! verify=$(systemd-analyze verify --root="$vroot" "$unit" 2>&1) || [[ -n $verify ]]; then
  fail "systemd-analyze verify of the installed unit:
$verify"
fi
ok "systemd-analyze verify of the installed unit: clean"

cp "$root$keys/private_key.pem" "$work/private_key.pem"
cp "$root$keys/public_key.pem" "$work/public_key.pem"
cp "$root$conf" "$work/settings.env"
same_keys() {
  { cmp -s "$work/private_key.pem" "$root$keys/private_key.pem" &&
    cmp -s "$work/public_key.pem" "$root$keys/public_key.pem"; } || fail "$1: the key pair changed"
}

# ---- again: an upgrade ---------------------------------------------------------------------------
run "upgrade" 0 "$install2"
said "already registered" "upgrade"
said "agent upgraded" "upgrade"
same_keys "upgrade"
cmp -s "$work/settings.env" "$root$conf" || fail "upgrade: the settings changed"
cmp -s "$work/zelk-agent-up" "$root$home/bin/zelk-agent" || fail "upgrade: the agent was not replaced"
modes "$installed_modes"
[[ $(registrations) == 1 ]] || fail "upgrade: registered again"
ok "upgrade without options: the agent replaced, key pair and settings kept, no registration"

run "new reward address" 0 "$install2" --reward "$reward2"
same_keys "new reward address"
[[ $(registrations) == 2 ]] || fail "new reward address: $(registrations) registrations, want 2"
registered_as "$reward2"
grep -qx "ZELK_REWARD_ADDRESS=$reward2" "$root$conf" || fail "new reward address: not in the settings"
grep -qx "OLLAMA_HOST=$ollama" "$root$conf" || fail "new reward address: OLLAMA_HOST lost"
ok "a new reward address registers the same key pair again"

installed=$(state)
run "refused registration on an upgrade" 1 "$install1" --endpoint "$mgr/nope"
same_state "$installed" "a refused registration on an upgrade"
ok "a refused registration on an upgrade changes nothing"

cp -p "$root$conf" "$work/settings-now.env"
# shellcheck disable=SC2016  # the text as someone might type it
sed -i 's|^ZELK_MGR_ENDPOINT=.*|ZELK_MGR_ENDPOINT=http://x/$(reboot)|' "$root$conf"
edited=$(state)
run "a hand-edited settings file" 1 "$install2"
# shellcheck disable=SC2016
said 'ZELK_MGR_ENDPOINT='"'"'http://x/$(reboot)'"'"' is not a value install.sh can use' "a hand-edited settings file"
same_state "$edited" "a hand-edited settings file"
cp -p "$work/settings-now.env" "$root$conf"
ok "a settings file edited to an unusable value stops the run, nothing changed"

# ---- uninstall, install again, purge --------------------------------------------------------------
run "uninstall" 0 "$install1" --uninstall
same_keys "uninstall"
modes "$keys root root 700
$keys/private_key.pem root root 600"
! inroot getent passwd zelk >/dev/null || fail "uninstall: user zelk is left"
! inroot getent group zelk >/dev/null || fail "uninstall: group zelk is left"
for p in "$home/bin" /etc/zelk-agent "$unit"; do
  [[ ! -e $root$p ]] || fail "uninstall: $p is left"
done
[[ $(inroot ls -A "$home") == keys ]] || fail "uninstall: $(inroot ls -A "$home") in $home"
ok "uninstall: all gone but the key pair, now root's"

uninstalled=$(state)
run "refused registration over a kept key pair" 1 "$install1" --endpoint "$mgr/nope" --reward "$reward1"
same_state "$uninstalled" "a refused registration over a kept key pair"
run "install over a kept key pair" 0 "$install1" --endpoint "$mgr" --reward "$reward1"
same_keys "install over a kept key pair"
modes "$installed_modes"
registered_as "$reward1"
ok "install after uninstall: the kept key pair reused and registered"

installed=$(state)
run "purge without an answer" 1 "$install1" --purge
said "add --yes" "purge without an answer"
same_state "$installed" "purge without an answer"
# answer ANSWER NAME WANT_STATUS: --purge on a terminal answered with ANSWER.
answer() {
  local status=0
  out=$(printf '%s\n' "$1" | inroot script -qec "$install1 --purge" /dev/null 2>&1) || status=$?
  ((status == $3)) || fail "$2: exit status $status, want $3; it said:
$out"
}
answer n "purge answered no" 1
said "Remove the key pair in $keys too?" "purge answered no"
said "nothing removed" "purge answered no"
same_state "$installed" "purge answered no"
answer y "purge answered yes" 0
said "zelk-agent removed, with its key pair." "purge answered yes"
same_state "$before" "install and purge"
ok "purge asks first: 'n' keeps everything, 'y' leaves the root as it was before the install"

run "install again" 0 "$install1" --endpoint "$mgr" --reward "$reward1"
run "purge --yes" 0 "$install1" --purge --yes
[[ ! -e $root/opt/korvanet ]] || fail "purge --yes: /opt/korvanet is left"
same_state "$before" "install and purge --yes"
ok "purge --yes: no question, the root as it was"
