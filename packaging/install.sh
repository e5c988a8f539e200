#!/bin/sh
# install.sh: installs the zelk-agent of this release archive as a service.
#
#   sudo ./install.sh --endpoint URL --reward ADDRESS [--ollama-host HOST:PORT]
#   sudo ./install.sh                      # again: upgrades, keeps keys and settings
#   sudo ./install.sh --uninstall          # removes everything but the key pair
#   sudo ./install.sh --purge [--yes]      # removes the key pair too
#
# What it sets up (Linux; macOS alike with the user _zelk and launchd):
#   user and group zelk (a system user, no login shell)
#   /opt/korvanet/zelk-agent              root 0755
#   /opt/korvanet/zelk-agent/bin          zelk 0755  the agent; it updates itself here
#   /opt/korvanet/zelk-agent/keys         zelk 0700  the key pair: the agent's identity
#   /etc/zelk-agent/zelk-agent.env        root 0644  the service's settings
#   /etc/systemd/system/zelk-agent.service           (macOS: /Library/LaunchDaemons/com.zelk.agent.plist)
#
# The agent registers with the manager once, as the service user. A new key
# pair is made in a folder of its own and moves into the key folder only
# once the manager has accepted it; an existing key pair is used as it is.
# Until then nothing is replaced: a run that fails (a refused registration,
# say) removes what it made and leaves the machine as it was. A failure
# after that point (the service manager refusing the unit) is finished by
# running the script again.
#
# Exit status: 0 done, 1 failed, 2 wrong arguments.
set -eu

# ---- fixed places ------------------------------------------------------------------
prefix=/opt/korvanet
home=$prefix/zelk-agent
bindir=$home/bin
keydir=$home/keys
logdir=$home/log
exe=$bindir/zelk-agent
confdir=/etc/zelk-agent
conf=$confdir/zelk-agent.env
staged_exe=$bindir/.zelk-agent.install
staged_keys=$home/.keys.install
unit=/etc/systemd/system/zelk-agent.service
plist=/Library/LaunchDaemons/com.zelk.agent.plist
label=com.zelk.agent

here=$(cd "$(dirname "$0")" && pwd)
me=install.sh

say() { printf '%s\n' "$*"; }
warn() { printf '%s: %s\n' "$me" "$*" >&2; }
die() {
  warn "$*"
  exit 1
}
usage_error() {
  warn "$*"
  warn "usage: sudo ./install.sh --endpoint URL --reward ADDRESS [--ollama-host HOST:PORT]"
  warn "       sudo ./install.sh --uninstall | --purge [--yes]      (--help for more)"
  exit 2
}

usage() {
  cat <<'EOF'
Installs the zelk-agent of this archive as a service.

  sudo ./install.sh --endpoint URL --reward ADDRESS [--ollama-host HOST:PORT]
  sudo ./install.sh --uninstall
  sudo ./install.sh --purge [--yes]

  --endpoint URL          the manager's endpoint, e.g. https://manager.example.net/reved/endpoint
  --reward ADDRESS        the reward address the agent registers with
  --ollama-host HOST:PORT the model server, when it is not 127.0.0.1:11434
  --uninstall             remove the agent, its service, settings and user; keep the key pair
  --purge                 remove the key pair too (asks first; --yes answers the question)
  --yes                   answer yes to the --purge question
  -h, --help              this text

The first run needs --endpoint and --reward. A later run upgrades the agent
in place and keeps the key pair and the settings; the options given change
those settings (and the agent registers again when the endpoint or the
reward address changes).
EOF
}

# ---- arguments -----------------------------------------------------------------------
endpoint=''
reward=''
ollama_host=''
mode=install
yes=0
# value OPTION COUNT: OPTION has a value after it.
value() { [ "$2" -ge 2 ] || usage_error "$1 needs a value"; }
while [ $# -gt 0 ]; do
  case $1 in
    --endpoint) value "$1" $# && endpoint=$2 && shift ;;
    --endpoint=*) endpoint=${1#*=} ;;
    --reward) value "$1" $# && reward=$2 && shift ;;
    --reward=*) reward=${1#*=} ;;
    --ollama-host) value "$1" $# && ollama_host=$2 && shift ;;
    --ollama-host=*) ollama_host=${1#*=} ;;
    --uninstall) mode=uninstall ;;
    --purge) mode=purge ;;
    --yes) yes=1 ;;
    -h | --help)
      usage
      exit 0
      ;;
    *) usage_error "unknown argument: $1" ;;
  esac
  shift
done
if [ "$mode" != install ] && { [ -n "$endpoint" ] || [ -n "$reward" ] || [ -n "$ollama_host" ]; }; then
  usage_error "--$mode takes no --endpoint, --reward or --ollama-host"
fi

# valid TEXT PATTERN: TEXT is one line matching the extended regular
# expression PATTERN whole. Settings end up in the environment file, the
# unit's command line and the launchd property list: no blanks, quotes,
# backslashes, dollars or XML characters.
valid() {
  case $1 in *'
'*) return 1 ;;
  esac
  printf '%s\n' "$1" | LC_ALL=C grep -Eqx "$2"
}
url_chars='[][A-Za-z0-9._~:/?#@!+,;=%-]'
if [ -n "$endpoint" ] && ! valid "$endpoint" "https?://$url_chars+"; then
  usage_error "--endpoint must be an http:// or https:// URL without blanks, quotes, \\, \$, &, < or > (got '$endpoint')"
fi
if [ -n "$reward" ] && ! valid "$reward" '[A-Za-z0-9._:-]{1,256}'; then
  usage_error "--reward must be 1 to 256 letters, digits, '.', '_', ':' or '-' (got '$reward')"
fi
if [ -n "$ollama_host" ] && ! valid "$ollama_host" "$url_chars+"; then
  usage_error "--ollama-host must be HOST:PORT or a URL without blanks or quotes (got '$ollama_host')"
fi

[ "$(id -u)" = 0 ] || die "must run as root (sudo ./install.sh ...): it creates a user, folders under $prefix and a service"

# ---- this machine ----------------------------------------------------------------------
os=$(uname -s)
case $os in
  Linux)
    user=zelk
    svcdir=$here/systemd
    ;;
  Darwin)
    user=_zelk
    svcdir=$here/launchd
    ;;
  *) die "this machine runs $os; the agent runs on Linux and macOS" ;;
esac
group=$user

# manager: systemd (as PID 1), launchd, or none (files installed, not started).
manager=none
if [ "$os" = Darwin ]; then
  manager=launchd
elif [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then
  manager=systemd
fi

user_exists() { id -u "$user" >/dev/null 2>&1; }
group_exists() {
  if [ "$os" = Darwin ]; then
    dscl . -read "/Groups/$group" >/dev/null 2>&1
  else
    grep -q "^$group:" /etc/group
  fi
}

# as_user CMD...: CMD as the service user, with a clean environment (the
# proxy and CA variables pass, as the agent uses them).
as_user() {
  set -- env -i PATH=/usr/bin:/bin HOME="$home" \
    ${HTTPS_PROXY+"HTTPS_PROXY=$HTTPS_PROXY"} ${https_proxy+"https_proxy=$https_proxy"} \
    ${HTTP_PROXY+"HTTP_PROXY=$HTTP_PROXY"} ${http_proxy+"http_proxy=$http_proxy"} \
    ${NO_PROXY+"NO_PROXY=$NO_PROXY"} ${no_proxy+"no_proxy=$no_proxy"} \
    ${SSL_CERT_FILE+"SSL_CERT_FILE=$SSL_CERT_FILE"} ${SSL_CERT_DIR+"SSL_CERT_DIR=$SSL_CERT_DIR"} "$@"
  if [ "$os" = Darwin ]; then
    (cd / && umask 077 && sudo -u "$user" -- "$@")
  else
    (cd / && umask 077 && runuser -u "$user" -- "$@")
  fi
}

# owner PATH: "uid:gid" of PATH.
# shellcheck disable=SC2012  # ls -n is the one owner query Linux and macOS share
owner() { ls -ldn "$1" | awk '{print $3 ":" $4}'; }

# setting NAME: the value of NAME in the settings file (empty when absent).
setting() {
  [ -f "$conf" ] || return 0
  sed -n "s/^$1=//p" "$conf" | tail -n 1 | sed -e 's/^"\(.*\)"$/\1/'
}

# put_file SRC DEST MODE: installs SRC as DEST (root-owned) by rename, so
# DEST is either the old file or the whole new one.
put_file() {
  install -m "$3" -o 0 -g 0 "$1" "$2.tmp.$$" && mv -f "$2.tmp.$$" "$2"
}

# ---- service manager steps --------------------------------------------------------------
service_stop_remove() {
  case $manager in
    systemd)
      if [ -f "$unit" ]; then
        systemctl disable --now zelk-agent.service >/dev/null 2>&1 ||
          systemctl stop zelk-agent.service >/dev/null 2>&1 || true
      fi
      rm -f "$unit"
      systemctl daemon-reload || true
      systemctl reset-failed zelk-agent.service >/dev/null 2>&1 || true
      ;;
    launchd)
      launchctl bootout "system/$label" >/dev/null 2>&1 || true
      rm -f "$plist"
      ;;
    none) rm -f "$unit" ;;
  esac
}

# render_plist OUT: the launchd job with this machine's settings.
render_plist() {
  awk -v endpoint="$1" -v ollama="$2" '
    after_flag { sub(/<string>[^<]*<\/string>/, "<string>" endpoint "</string>"); after_flag = 0 }
    /<string>--mgr-endpoint<\/string>/ { after_flag = 1 }
    /<key>UserName<\/key>/ && ollama != "" {
      print "  <key>EnvironmentVariables</key>"
      print "  <dict>"
      print "    <key>OLLAMA_HOST</key>"
      print "    <string>" ollama "</string>"
      print "  </dict>"
    }
    { print }' "$svcdir/com.zelk.agent.plist"
}

# ---- uninstall and purge ---------------------------------------------------------------
remove_user() {
  if [ "$os" = Darwin ]; then
    ! user_exists || dscl . -delete "/Users/$user" || die "cannot remove the user $user"
    ! group_exists || dscl . -delete "/Groups/$group" || die "cannot remove the group $group"
  else
    if user_exists; then
      userdel "$user" || die "cannot remove the user $user (does a process still run as $user? stop it, then run install.sh --$mode again)"
    fi
    ! group_exists || groupdel "$group" || die "cannot remove the group $group"
  fi
}

uninstall() {
  if [ "$mode" = purge ] && [ -d "$keydir" ] && [ "$yes" != 1 ]; then
    [ -t 0 ] || die "--purge removes the key pair in $keydir, the agent's identity with the manager; answer the question on a terminal, or add --yes"
    printf 'Remove the key pair in %s too? The agent'"'"'s identity with the manager is lost for good (back the folder up to keep it). [y/N] ' "$keydir"
    read -r answer || answer=''
    case $answer in
      y | Y | yes | YES | Yes) ;;
      *) die "nothing removed" ;;
    esac
  fi
  service_stop_remove
  rm -rf "$confdir" "$bindir" "$logdir" "$staged_keys"
  if [ "$mode" = purge ]; then
    rm -rf "$keydir"
  elif [ -d "$keydir" ]; then
    # Kept for a later install, readable by root alone: whoever gets the
    # service user's number next must not inherit the private key.
    chown -R 0:0 "$keydir"
  fi
  remove_user
  rmdir "$home" 2>/dev/null || true
  rmdir "$prefix" 2>/dev/null || true
  if [ "$mode" = purge ]; then
    say "zelk-agent removed, with its key pair."
  elif [ -d "$keydir" ]; then
    say "zelk-agent removed. The key pair stays in $keydir (owned by root now): install.sh uses it again; --purge removes it."
  else
    say "zelk-agent removed."
  fi
}

if [ "$mode" != install ]; then
  uninstall
  exit 0
fi

# ---- install: checks before anything changes ----------------------------------------------
[ -f "$here/zelk-agent" ] || die "$here/zelk-agent is missing: run install.sh from the unpacked release archive"
[ -d "$svcdir" ] || die "this archive is not for $os (no $(basename "$svcdir")/ folder beside install.sh)"
if [ -f "$here/SHA256SUMS" ]; then
  if command -v sha256sum >/dev/null 2>&1; then
    sums=$(cd "$here" && sha256sum -c SHA256SUMS 2>&1) || die "the archive's files do not match SHA256SUMS (a damaged download?):
$sums"
  else
    sums=$(cd "$here" && shasum -a 256 -c SHA256SUMS 2>&1) || die "the archive's files do not match SHA256SUMS (a damaged download?):
$sums"
  fi
fi
help_out=$("$here/zelk-agent" --help 2>&1) || die "the agent of this archive does not run on this machine ($os $(uname -m)): $(printf '%s' "$help_out" | head -n 3)"

old_endpoint=$(setting ZELK_MGR_ENDPOINT)
old_reward=$(setting ZELK_REWARD_ADDRESS)
old_ollama=$(setting OLLAMA_HOST)
[ -n "$endpoint" ] || endpoint=$old_endpoint
[ -n "$reward" ] || reward=$old_reward
[ -n "$ollama_host" ] || ollama_host=$old_ollama
if [ -z "$endpoint" ] || [ -z "$reward" ]; then
  missing=''
  [ -n "$endpoint" ] || missing='--endpoint URL'
  [ -n "$reward" ] || missing="${missing:+$missing and }--reward ADDRESS"
  usage_error "the first install needs $missing (no settings in $conf yet)"
fi

# kept NAME VALUE PATTERN OPTION: VALUE (perhaps from the settings file) is
# checked as the option is: a hand-edited file must not carry text into the
# unit or the property list.
kept() {
  valid "$2" "$3" || die "$conf: $1='$2' is not a value install.sh can use; give $4 or fix the file"
}
kept ZELK_MGR_ENDPOINT "$endpoint" "https?://$url_chars+" --endpoint
kept ZELK_REWARD_ADDRESS "$reward" '[A-Za-z0-9._:-]{1,256}' --reward
[ -z "$ollama_host" ] || kept OLLAMA_HOST "$ollama_host" "$url_chars+" --ollama-host

have_keys=0
if [ -f "$keydir/public_key.pem" ] && [ -f "$keydir/private_key.pem" ]; then
  have_keys=1
elif [ -e "$keydir/private_key.pem" ] || [ -e "$keydir/public_key.pem" ]; then
  die "$keydir holds half a key pair; a new one would replace that identity. Restore the missing file, or move the folder away to start with a new identity"
fi
register=1
if [ "$have_keys" = 1 ] && [ -f "$conf" ] && [ "$endpoint" = "$old_endpoint" ] && [ "$reward" = "$old_reward" ]; then
  register=0
fi

# ---- undo what this run made, until it has replaced anything ----------------------------
made_user=0
made_group=0
made_dirs=''
keys_owner=''
committed=0
# shellcheck disable=SC2317  # called through the trap
undo() {
  status=$?
  trap - EXIT
  if [ "$committed" = 0 ] && [ "$status" != 0 ]; then
    rm -rf "$staged_keys"
    rm -f "$staged_exe"
    if [ -n "$keys_owner" ] && [ -d "$keydir" ]; then
      chown -R "$keys_owner" "$keydir" || true
    fi
    for d in $made_dirs; do
      rm -rf "$d"
    done
    if [ "$made_user" = 1 ]; then
      if [ "$os" = Darwin ]; then dscl . -delete "/Users/$user" || true; else userdel "$user" || true; fi
    fi
    if [ "$made_group" = 1 ] && group_exists; then
      if [ "$os" = Darwin ]; then dscl . -delete "/Groups/$group" || true; else groupdel "$group" || true; fi
    fi
    warn "nothing was changed: the machine is as it was before this run"
  elif [ "$status" != 0 ]; then
    warn "the install stopped half-way; run install.sh again to finish it (the key pair and settings are kept)"
  fi
  exit "$status"
}
trap undo EXIT
trap 'exit 130' INT TERM HUP

# mkdir_owned DIR OWNER MODE: DIR with that owner and mode, remembered for
# undo when this run made it.
mkdir_owned() {
  if [ ! -d "$1" ]; then
    mkdir -m "$3" "$1" || die "cannot create $1"
    made_dirs="$1 $made_dirs"
  fi
  { chown "$2" "$1" && chmod "$3" "$1"; } || die "cannot set the owner or mode of $1"
}

# ---- the user ----------------------------------------------------------------------------
make_user_darwin() {
  # A free number below 500 (the range of macOS's system accounts), the
  # same for the user and its group.
  used=$(
    dscl . -list /Users UniqueID | awk '{print $2}'
    dscl . -list /Groups PrimaryGroupID | awk '{print $2}'
  )
  id=499
  while [ "$id" -gt 300 ] && printf '%s\n' "$used" | grep -qx "$id"; do id=$((id - 1)); done
  [ "$id" -gt 300 ] || die "no free user number between 300 and 499 for $user"
  if ! group_exists; then
    dscl . -create "/Groups/$group" PrimaryGroupID "$id" || die "cannot create the group $group"
    made_group=1
  fi
  gid=$(dscl . -read "/Groups/$group" PrimaryGroupID | awk '{print $2}')
  made_user=1
  for kv in "UniqueID $id" "PrimaryGroupID $gid" "UserShell /usr/bin/false" "NFSHomeDirectory $home" \
    "RealName zelk-agent" "Password *" "IsHidden 1"; do
    # shellcheck disable=SC2086  # a key and its one-word value
    (set -f && dscl . -create "/Users/$user" $kv) || die "cannot create the user $user ($kv)"
  done
}

make_user_linux() {
  nologin=/usr/sbin/nologin
  [ -x "$nologin" ] || nologin=/sbin/nologin
  [ -x "$nologin" ] || nologin=/bin/false
  command -v useradd >/dev/null 2>&1 || die "useradd is missing (the shadow utilities); cannot create the user $user"
  command -v runuser >/dev/null 2>&1 || die "runuser is missing (util-linux); cannot register as the user $user"
  group_exists || made_group=1
  if group_exists; then gopt="--gid $group"; else gopt='--user-group'; fi
  # shellcheck disable=SC2086  # gopt is two words or one
  useradd --system $gopt --home-dir "$home" --no-create-home --shell "$nologin" \
    --comment "zelk-agent worker" "$user" || die "cannot create the user $user"
  made_user=1
}

if user_exists; then
  say "== user $user: there already"
else
  if [ "$os" = Darwin ]; then make_user_darwin; else make_user_linux; fi
  say "== user $user: created"
fi
ids="$(id -u "$user"):$(id -g "$user")"

# ---- folders and the staged agent ---------------------------------------------------------
[ -d /opt ] || mkdir_owned /opt 0:0 0755
mkdir_owned "$prefix" 0:0 0755
mkdir_owned "$home" 0:0 0755
mkdir_owned "$bindir" "$ids" 0755
[ "$os" != Darwin ] || mkdir_owned "$logdir" "$ids" 0755
if [ -d "$keydir" ]; then
  keys_owner=$(owner "$keydir")
fi
mkdir_owned "$keydir" "$ids" 0700
# The key pair belongs to the service user (after an --uninstall it is root's).
[ "$have_keys" = 0 ] || chown "$ids" "$keydir/private_key.pem" "$keydir/public_key.pem" ||
  die "cannot give the key pair in $keydir to $user"

install -m 0755 -o "${ids%:*}" -g "${ids#*:}" "$here/zelk-agent" "$staged_exe" ||
  die "cannot copy the agent to $staged_exe"

# ---- registration ---------------------------------------------------------------------------
if [ "$register" = 1 ]; then
  if [ "$have_keys" = 1 ]; then
    say "== registering the existing key pair in $keydir with $endpoint"
    regdir=$keydir
  else
    say "== making a key pair and registering it with $endpoint"
    rm -rf "$staged_keys"
    { mkdir -m 0700 "$staged_keys" && chown "$ids" "$staged_keys"; } || die "cannot create $staged_keys"
    regdir=$staged_keys
  fi
  status=0
  out=$(as_user "$staged_exe" register -p "$regdir" -e "$endpoint" -r "$reward" 2>&1) || status=$?
  case $out in *"Register successfully!"*) ;; *) [ "$status" != 0 ] || status=1 ;; esac
  if [ "$status" != 0 ]; then
    warn "the manager at $endpoint did not accept the registration (zelk-agent register exited with status $status); it said:"
    printf '%s\n' "$out" | sed 's/^/    /' >&2
    die "check --endpoint and --reward, and that this machine reaches the manager"
  fi
  say "   registered (reward address $reward)"
else
  say "== key pair in $keydir: kept; already registered with $endpoint"
fi

# ---- from here on: replace ------------------------------------------------------------------
committed=1
if [ "$register" = 1 ] && [ "$have_keys" = 0 ]; then
  # The private key first: the public one is what says "there is a pair".
  { mv -f "$staged_keys/private_key.pem" "$keydir/private_key.pem" &&
    mv -f "$staged_keys/public_key.pem" "$keydir/public_key.pem" &&
    rm -rf "$staged_keys"; } || die "cannot move the new key pair from $staged_keys to $keydir"
  say "   key pair saved in $keydir (back it up: it is the agent's identity)"
fi

upgrade=0
[ ! -f "$exe" ] || upgrade=1
mv -f "$staged_exe" "$exe" || die "cannot install the agent as $exe"
if [ "$upgrade" = 1 ]; then say "== agent upgraded in $exe"; else say "== agent installed as $exe"; fi

# ---- settings -------------------------------------------------------------------------------
mkdir_owned "$confdir" 0:0 0755
tmp=$confdir/.zelk-agent.env.new.$$
if [ -f "$conf" ]; then cp -p "$conf" "$tmp"; else cp "$svcdir/zelk-agent.env" "$tmp" 2>/dev/null || : >"$tmp"; fi
# set_line NAME VALUE: NAME=VALUE in place of NAME's line (or its commented
# line), else added at the end; VALUE empty comments the line out.
set_line() {
  awk -v name="$1" -v value="$2" '
    BEGIN { line = value == "" ? "#" name "=" : name "=" value }
    !done && ($0 ~ "^" name "=" || $0 ~ "^#" name "=") {
      if (value == "" && $0 ~ "^#") print; else print line
      done = 1; next
    }
    { print }
    END { if (!done && value != "") print line }' "$tmp" >"$tmp.new" && mv -f "$tmp.new" "$tmp"
}
set_line ZELK_KEY_PATH "$keydir"
set_line ZELK_MGR_ENDPOINT "$endpoint"
if ! grep -q '^ZELK_REWARD_ADDRESS=' "$tmp"; then
  printf '# The reward address the agent registered with (install.sh registers again when it changes).\n' >>"$tmp"
fi
set_line ZELK_REWARD_ADDRESS "$reward"
set_line OLLAMA_HOST "$ollama_host"
if [ -f "$conf" ] && cmp -s "$tmp" "$conf"; then
  rm -f "$tmp"
  say "== settings in $conf: kept"
else
  { put_file "$tmp" "$conf" 0644 && rm -f "$tmp"; } || die "cannot write $conf"
  say "== settings written to $conf"
fi

# ---- the service ----------------------------------------------------------------------------
start_by_hand() {
  env_part=''
  [ -z "$ollama_host" ] || env_part=" env OLLAMA_HOST=$ollama_host"
  say "== the service is installed but not started: $1. Start the agent with"
  say "     $2$env_part $exe start -p $keydir -e $endpoint"
  say "   under a supervisor that starts it again when it exits with a failure."
}

case $os in
  Linux)
    mkdir -p "$(dirname "$unit")"
    put_file "$svcdir/zelk-agent.service" "$unit" 0644 || die "cannot write $unit"
    say "== service file $unit"
    if [ "$manager" = systemd ]; then
      systemctl daemon-reload || die "systemctl daemon-reload failed"
      systemctl enable zelk-agent.service || die "systemctl enable zelk-agent failed"
      systemctl restart zelk-agent.service || die "systemctl restart zelk-agent failed; see: journalctl -u zelk-agent"
      say "== service zelk-agent enabled and (re)started; its log: journalctl -u zelk-agent -f"
    else
      start_by_hand "systemd is not running on this machine (PID 1 is $(cat /proc/1/comm 2>/dev/null || echo unknown))" \
        "runuser -u $user --"
    fi
    ;;
  Darwin)
    tmp=$plist.tmp.$$
    { render_plist "$endpoint" "$ollama_host" >"$tmp" && chown 0:0 "$tmp" && chmod 0644 "$tmp"; } ||
      die "cannot write $plist"
    plutil -lint "$tmp" >/dev/null || die "the launchd job is not a valid property list: $(plutil -lint "$tmp")"
    launchctl bootout "system/$label" >/dev/null 2>&1 || true
    mv -f "$tmp" "$plist" || die "cannot write $plist"
    launchctl enable "system/$label" || true
    launchctl bootstrap system "$plist" || die "launchctl bootstrap system $plist failed"
    say "== service $label loaded and started; its log: tail -f $logdir/zelk-agent.err.log"
    ;;
esac
say "zelk-agent is installed."
