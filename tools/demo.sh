#!/usr/bin/env bash
# demo.sh [BUILD_DIR]: the whole agent on one machine, in about half a
# minute. Starts the reference manager and (without a running Ollama) the
# model server stand-in on free loopback ports, registers and starts the
# agent against them with a throw-away key folder, lets tasks flow, stops
# everything and prints the manager's table of tasks and scores.
#
# Environment:
#   DEMO_SECONDS            how long tasks flow (default 30)
#   DEMO_STANDIN=1          use the stand-in even when an Ollama server answers
#   DEMO_TOKENS_PER_SECOND  rate the stand-in reports (default 50)
#   JOBS                    parallel build jobs when a build is needed (default 2)
#
# Exit status 0 only when at least one task came back with a non-zero score.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$(dirname "$here")
build=${1:-$src/build}
seconds=${DEMO_SECONDS:-30}
rate=${DEMO_TOKENS_PER_SECOND:-50}
reward=0xDE000000000000000000000000000000000000A0

[[ $seconds =~ ^[0-9]+$ ]] || { echo "demo: DEMO_SECONDS must be a whole number" >&2; exit 1; }

say() { printf '\n==> %s\n' "$*"; }
indent() { sed 's/^/    /'; }

agent=$build/zelk-agent
manager=$build/tools/devmanager/zelk-devmanager
standin=$build/tools/devmanager/zelk-model-standin

# ---- clean-up: everything started here is stopped on every way out ----------
work=$(mktemp -d "${TMPDIR:-/tmp}/zelk-demo.XXXXXX")
pids=()
stop_pid() {
  local pid=$1 i
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
# shellcheck disable=SC2317  # called through the trap
cleanup() {
  local pid
  for pid in "${pids[@]}"; do stop_pid "$pid"; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---- build when something is missing -----------------------------------------
if [[ ! -x $agent || ! -x $manager || ! -x $standin ]]; then
  say "Building zelk-agent, zelk-devmanager and zelk-model-standin in $build"
  [[ -f $build/CMakeCache.txt ]] || cmake -S "$src" -B "$build" | tail -n 3
  cmake --build "$build" -j"${JOBS:-2}" --target zelk-agent zelk-devmanager zelk-model-standin
fi

# Waits until the first line of a log names a URL; prints the URL.
wait_url() {
  local log=$1 pid=$2 i line
  for ((i = 0; i < 100; i++)); do
    line=$(head -n 1 "$log" 2>/dev/null || true)
    # Only a whole line counts: the port may still be on its way.
    if [[ $(wc -l <"$log") -ge 1 && $line =~ listening\ on\ (http://[^ ]+)$ ]]; then
      printf '%s' "${BASH_REMATCH[1]}"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}

# Whether an Ollama server answers GET /api/tags at host:port.
ollama_answers() {
  local hostport=$1
  if command -v curl >/dev/null 2>&1; then
    curl -fsS -m 3 "http://$hostport/api/tags" 2>/dev/null | grep -q '"models"'
    return
  fi
  local host=${hostport%:*} port=${hostport##*:}
  # shellcheck disable=SC2016  # expanded by the inner shell
  timeout 3 bash -c '
    exec 3<>"/dev/tcp/$0/$1" || exit 1
    printf "GET /api/tags HTTP/1.0\r\nHost: %s\r\n\r\n" "$0" >&3
    grep -q "\"models\"" <&3' "$host" "$port" 2>/dev/null
}

# host:port of an OLLAMA_HOST value in its common forms (plain http only).
ollama_hostport() {
  local v=$1 port=11434
  case $v in
    https://*) return 1 ;;
    http://*) v=${v#http://} port=80 ;;
    *://*) return 1 ;;
  esac
  v=${v%%/*}
  [[ -n $v && $v != *'['* ]] || return 1
  [[ $v == *:* ]] || v=$v:$port
  printf '%s' "$v"
}

# New lines of each log, as they come, with a label in front.
declare -A shown=()
show_new() {
  local log=$1 label=$2 n
  [[ -f $log ]] || return 0
  n=$(wc -l <"$log")
  if ((n > ${shown[$log]:-0})); then
    sed -n "$((${shown[$log]:-0} + 1)),${n}p" "$log" | sed "s/^/  $label | /"
    shown[$log]=$n
  fi
}

# ---- the manager ---------------------------------------------------------------
say "Starting the reference manager (zelk-devmanager) on a free loopback port"
"$manager" --listen 127.0.0.1:0 >"$work/manager.log" 2>&1 &
manager_pid=$!
pids+=("$manager_pid")
mgr_url=$(wait_url "$work/manager.log" "$manager_pid") || {
  echo "demo: the manager did not start:" >&2
  cat "$work/manager.log" >&2
  exit 1
}
indent <"$work/manager.log"
echo "    (manager pid $manager_pid)"
shown[$work/manager.log]=$(wc -l <"$work/manager.log")

# ---- the model server ------------------------------------------------------------
ollama_host=''
if [[ ${DEMO_STANDIN:-0} != 1 ]]; then
  for candidate in "${OLLAMA_HOST:-}" 127.0.0.1:11434; do
    [[ -n $candidate ]] || continue
    hp=$(ollama_hostport "$candidate") || continue
    if ollama_answers "$hp"; then
      ollama_host=$hp
      break
    fi
  done
fi
standin_pid=''
if [[ -n $ollama_host ]]; then
  say "Using the Ollama server that answers at $ollama_host (it may first pull phi3:latest)"
else
  say "No Ollama server in use: starting the model server stand-in (zelk-model-standin)"
  echo "    It is NOT a language model: it makes up answers and reports $rate tokens/s."
  "$standin" --listen 127.0.0.1:0 --tokens-per-second "$rate" >"$work/standin.log" 2>&1 &
  standin_pid=$!
  pids+=("$standin_pid")
  standin_url=$(wait_url "$work/standin.log" "$standin_pid") || {
    echo "demo: the stand-in did not start:" >&2
    cat "$work/standin.log" >&2
    exit 1
  }
  ollama_host=${standin_url#http://}
  indent <"$work/standin.log"
  echo "    (stand-in pid $standin_pid)"
  shown[$work/standin.log]=$(wc -l <"$work/standin.log")
fi

# The agent's check runs the `ollama` command; without one installed, a
# stand-in command that only exits 0 goes first on PATH.
agent_path=$PATH
if ! command -v ollama >/dev/null 2>&1; then
  mkdir -p "$work/bin"
  printf '#!/bin/sh\n# demo stand-in for the ollama command: the agent only checks that it runs\nexit 0\n' >"$work/bin/ollama"
  chmod 0755 "$work/bin/ollama"
  agent_path=$work/bin:$PATH
  echo "    (no ollama command installed: a stand-in 'ollama' that exits 0 is put first on PATH)"
fi

# ---- register --------------------------------------------------------------------
keys=$work/keys
say "Registering: zelk-agent register -p $keys -e $mgr_url -r $reward"
register_out=$("$agent" register -p "$keys" -e "$mgr_url" -r "$reward" 2>&1) || true
indent <<<"$register_out"
show_new "$work/manager.log" "manager "
if [[ $register_out != *"Register successfully!"* ]]; then
  echo "demo: registration failed" >&2
  exit 1
fi

# ---- start -----------------------------------------------------------------------
say "Starting: OLLAMA_HOST=$ollama_host zelk-agent start -p $keys -e $mgr_url  (for $seconds s)"
env OLLAMA_HOST="$ollama_host" PATH="$agent_path" \
  "$agent" start -p "$keys" -e "$mgr_url" >"$work/agent.log" 2>&1 &
agent_pid=$!
pids+=("$agent_pid")
echo "    (agent pid $agent_pid)"

end=$((SECONDS + seconds))
agent_died=0
while ((SECONDS < end)); do
  sleep 1
  show_new "$work/agent.log" "agent   "
  show_new "$work/manager.log" "manager "
  [[ -z $standin_pid ]] || show_new "$work/standin.log" "stand-in"
  if ! kill -0 "$agent_pid" 2>/dev/null; then
    agent_died=1
    break
  fi
done

if ((agent_died)); then
  say "The agent stopped by itself:"
  show_new "$work/agent.log" "agent   "
else
  say "Stopping the agent (SIGTERM)"
  stop_pid "$agent_pid"
  show_new "$work/agent.log" "agent   "
fi

say "Stopping the manager; its table of tasks and scores:"
stop_pid "$manager_pid"
# The table starts after the manager's "stopping" line.
sed -n '/^stopping /,$p' "$work/manager.log" | sed '1d' | indent
[[ -z $standin_pid ]] || stop_pid "$standin_pid"

summary=$(grep '^summary: ' "$work/manager.log" | tail -n 1 || true)
scored=0
[[ $summary =~ non-zero-scores=([0-9]+) ]] && scored=${BASH_REMATCH[1]}
if ((scored > 0)); then
  say "Demo finished: $scored task(s) came back with a non-zero score."
  exit 0
fi
say "Demo FAILED: no task came back with a non-zero score. The agent's output:"
indent <"$work/agent.log" | tail -n 40
exit 1
