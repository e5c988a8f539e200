#!/usr/bin/env bash
# release_vs_go.sh [AGENT] [DEV_BUILD]: the release executable side by side
# with small Go programs built here with Debian's Go toolchain (golang-go,
# golang-github-spf13-cobra-dev):
#   1. start-up: `AGENT --help` against a cobra program with the same
#      commands and flags (bench/go/help), with hyperfine when installed;
#   2. memory of a running agent: Pss and Private_Dirty from
#      /proc/PID/smaps_rollup of `AGENT start` against a Go net/http +
#      crypto/ecdsa client sending the same signed requests on the same
#      schedule (bench/go/client), both talking to the reference manager on
#      loopback (plain HTTP) with no tasks to hand out.
# The developer build's agent (DEV_BUILD/zelk-agent) runs along when present.
# AGENT defaults to dist/zelk-agent, DEV_BUILD to build; the manager and the
# model stand-in come from DEV_BUILD. Run by hand; takes about a minute.
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
agent=$(realpath "${1:-$src/dist/zelk-agent}")
build=$(realpath "${2:-$src/build}")
runs=${RUNS:-300}
manager=$build/tools/devmanager/zelk-devmanager
standin=$build/tools/devmanager/zelk-model-standin
for f in "$agent" "$manager" "$standin"; do
  [[ -x $f ]] || { echo "release_vs_go: $f is missing (make release; make build)" >&2; exit 1; }
done
command -v go >/dev/null || { echo "release_vs_go: needs golang-go and golang-github-spf13-cobra-dev" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zelk-bench.XXXXXX")
pids=()
# shellcheck disable=SC2317  # called through the trap
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

echo "== Building the Go programs with $(go version | awk '{print $3}')"
for p in help client; do
  (cd "$src/bench/go/$p" && GO111MODULE=off GOPATH=/usr/share/gocode GOCACHE=$work/gocache \
    go build -trimpath -o "$work/go-$p" .)
done

agents=("$agent")
labels=("release")
if [[ -x $build/zelk-agent && $(realpath "$build/zelk-agent") != "$agent" ]]; then
  agents+=("$build/zelk-agent")
  labels+=("dev build")
fi

# ---- 1. --help start-up ---------------------------------------------------------
echo
echo "== --help start-up ($runs runs each)"
if command -v hyperfine >/dev/null; then
  cmds=()
  for a in "${agents[@]}"; do cmds+=("$a --help"); done
  hyperfine -N --warmup 20 --runs "$runs" --export-markdown "$work/help.md" \
    "${cmds[@]}" "$work/go-help --help" >/dev/null
  cat "$work/help.md"
else
  for c in "${agents[@]}" "$work/go-help"; do
    t0=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do "$c" --help >/dev/null; done
    echo "$c --help: $(((($(date +%s%N) - t0) / runs) / 1000)) us per run"
  done
fi

# ---- 2. memory of a running client ---------------------------------------------------
echo
echo "== memory while running (register, then heartbeats every 15 s and pulls every 10 s)"
wait_url() {
  local log=$1 line
  for ((i = 0; i < 200; i++)); do
    line=$(head -n 1 "$log" 2>/dev/null || true)
    if [[ $(wc -l <"$log") -ge 1 && $line =~ listening\ on\ (http://[^ ]+)$ ]]; then
      printf '%s' "${BASH_REMATCH[1]}"
      return 0
    fi
    sleep 0.05
  done
  return 1
}
"$manager" --listen 127.0.0.1:0 --tasks 0 >"$work/manager.log" 2>&1 &
pids+=($!)
mgr=$(wait_url "$work/manager.log")
"$standin" --listen 127.0.0.1:0 >"$work/standin.log" 2>&1 &
pids+=($!)
model=$(wait_url "$work/standin.log")
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/ollama"
chmod 0755 "$work/bin/ollama"

mem_pids=()
mem_labels=()
for i in "${!agents[@]}"; do
  keys=$work/keys.$i
  "${agents[i]}" register -p "$keys" -e "$mgr" -r 0xDE000000000000000000000000000000000000A0 >/dev/null
  PATH=$work/bin:$PATH OLLAMA_HOST=${model#http://} "${agents[i]}" start -p "$keys" -e "$mgr" \
    >"$work/agent.$i.log" 2>&1 &
  pids+=($!)
  mem_pids+=($!)
  mem_labels+=("zelk-agent (${labels[i]})")
done
"$work/go-client" -e "$mgr" >"$work/go-client.log" 2>&1 &
pids+=($!)
mem_pids+=($!)
mem_labels+=("Go net/http + crypto/ecdsa")

# Two heartbeats from every client: each has been through all of its requests.
want=$((2 * ${#mem_pids[@]}))
for ((i = 0; i < 600; i++)); do
  (($(grep -c '^heartbeat' "$work/manager.log" || true) >= want)) && break
  sleep 0.1
done
sleep 1  # let the last answers be read

printf '%-32s %10s %10s %14s\n' "process" "Rss KiB" "Pss KiB" "Private_Dirty"
for i in "${!mem_pids[@]}"; do
  f=/proc/${mem_pids[i]}/smaps_rollup
  field() { awk -v k="$1:" '$1 == k {print $2}' "$f"; }
  printf '%-32s %10s %10s %14s\n' "${mem_labels[i]}" "$(field Rss)" "$(field Pss)" "$(field Private_Dirty)"
done
# Pss shares each mapped page among the processes that map it: the developer
# build's shared libraries are mapped by the manager and the stand-in too,
# which lowers its Pss; the release executable and the Go client share
# nothing with them.
echo "(manager: $(grep -c '^heartbeat' "$work/manager.log") heartbeats, $(grep -c '^pull' "$work/manager.log") pulls, $(grep -c '^refused' "$work/manager.log" || true) refused)"
