# shellcheck shell=bash
# processes.sh: sourced by the scripts that run the reference manager and the
# model stand-in on loopback ports (smoke.sh, update-check.sh).
#
#   stop_pids           stops every process in the array pids: TERM, up to
#                       5 s to end, then KILL
#   wait_url LOG PID    prints the URL from the first line of LOG
#                       ("... listening on http://..."), waiting until the
#                       caller's deadline (SECONDS) or until PID ends

stop_pids() {
  local pid i
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || continue
    for ((i = 0; i < 100; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

wait_url() {
  local log=$1 pid=$2 line
  while ((SECONDS < deadline)); do
    line=$(head -n 1 "$log" 2>/dev/null || true)
    if [[ $(wc -l <"$log") -ge 1 && $line =~ listening\ on\ (http://[^ ]+)$ ]]; then
      printf '%s' "${BASH_REMATCH[1]}"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  local me=${0##*/}
  echo "${me%.sh}: no listening line from $(head -c 200 "$log")" >&2
  return 1
}
