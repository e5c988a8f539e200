#!/usr/bin/env bash
# smoke.sh AGENT DEV_BUILD [ROOT]: the agent's whole path, once: the
# reference manager and the model stand-in (from the developer build
# DEV_BUILD) on free loopback ports, then `AGENT register` and `AGENT start`
# until the manager has received one task with a non-zero score.
#
# With ROOT, the agent runs inside that root file system (chroot; the
# loopback network is shared), copied in with its key folder and a stand-in
# `ollama` command, so nothing of this machine's libraries reaches it.
#
# Prints what it did; exit status 0 once a scored task came back, 1 otherwise.
# SMOKE_SECONDS bounds the wait for the task (default 120).
set -euo pipefail
# shellcheck source=processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

agent=${1:?usage: smoke.sh AGENT DEV_BUILD [ROOT]}
build=${2:?usage: smoke.sh AGENT DEV_BUILD [ROOT]}
root=${3:-}
deadline=$((SECONDS + ${SMOKE_SECONDS:-120}))
reward=0xDE000000000000000000000000000000000000A0
manager=$build/tools/devmanager/zelk-devmanager
standin=$build/tools/devmanager/zelk-model-standin
for f in "$agent" "$manager" "$standin"; do
  [[ -x $f ]] || {
    echo "smoke: $f is missing" >&2
    exit 1
  }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zelk-smoke.XXXXXX")
pids=()
inside=''  # the agent's folder as the agent sees it
# shellcheck disable=SC2317  # called through the trap
cleanup() {
  stop_pids
  rm -rf "$work"
  [[ -z $root || -z $inside ]] || rm -rf "${root:?}$inside"
}
trap cleanup EXIT

"$manager" --listen 127.0.0.1:0 >"$work/manager.log" 2>&1 &
pids+=($!)
mgr_url=$(wait_url "$work/manager.log" "${pids[-1]}")
"$standin" --listen 127.0.0.1:0 --tokens-per-second 50 --max-sleep-ms 200 >"$work/standin.log" 2>&1 &
pids+=($!)
model_url=$(wait_url "$work/standin.log" "${pids[-1]}")
echo "manager $mgr_url, model stand-in $model_url"

# The agent's folder: its executable, key folder and an `ollama` command
# that only exits 0 (the check runs it).
if [[ -n $root ]]; then
  inside=/tmp/zelk-smoke.$$
  dir=$root$inside
  run=(chroot "$root")
else
  inside=''
  dir=$work/agent
  run=()
fi
mkdir -p "$dir/bin"
cp "$agent" "$dir/bin/zelk-agent"
printf '#!/bin/sh\nexit 0\n' >"$dir/bin/ollama"
chmod 0755 "$dir/bin/ollama" "$dir/bin/zelk-agent"
at=${inside:-$dir}

out=$("${run[@]}" env -i PATH="$at/bin:/usr/bin:/bin" HOME=/ "$at/bin/zelk-agent" register \
  -p "$at/keys" -e "$mgr_url" -r "$reward" 2>&1) || true
echo "register: $out"
[[ $out == *"Register successfully!"* ]] || {
  echo "smoke: register failed" >&2
  exit 1
}

"${run[@]}" env -i PATH="$at/bin:/usr/bin:/bin" HOME=/ OLLAMA_HOST="${model_url#http://}" \
  "$at/bin/zelk-agent" start -p "$at/keys" -e "$mgr_url" >"$work/agent.log" 2>&1 &
pids+=($!)
agent_pid=${pids[-1]}

while ((SECONDS < deadline)); do
  if grep -Eq 'push +agent=\S+ task=\S+ status=finished score=[1-9]' "$work/manager.log"; then
    grep -E '^(register|push) ' "$work/manager.log" | sed 's/^/manager: /'
    echo "smoke: a scored task came back"
    exit 0
  fi
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.1
done
echo "smoke: no scored task reached the manager; the agent said:" >&2
tail -n 30 "$work/agent.log" >&2
echo "and the manager:" >&2
tail -n 30 "$work/manager.log" >&2
exit 1
