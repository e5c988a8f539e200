#!/usr/bin/env bash
# check-key.sh FILE KEY: whether the release executable FILE was built for
# the platform key KEY: the key the agent sends the update server is one of
# its strings (buildcfg::kPlatform), and no other platform's key is. A build
# whose toolchain did not name its target would carry the build machine's
# key and install that platform's updates.
# Prints one line; exit status 0 when it holds, 1 otherwise.
set -euo pipefail
file=${1:?usage: check-key.sh FILE KEY}
key=${2:?usage: check-key.sh FILE KEY}
[[ -f $file ]] || {
  echo "check-key: $file does not exist" >&2
  exit 1
}
# The strings of FILE, one a line: each ends at a NUL byte.
strings_of() { LC_ALL=C tr '\0\n' '\n\0' <"$file" | LC_ALL=C grep -aoE '[a-z0-9-]+$' || true; }
found=$(strings_of | LC_ALL=C grep -xE '(linux|darwin)-(amd64|arm64)' | sort -u | tr '\n' ' ' || true)
if [[ $found == "$key " ]]; then
  printf 'ok    platform key %s compiled in\n' "$key"
  exit 0
fi
printf 'FAIL  platform key: want %s, the file holds: %s\n' "$key" "${found:-none}"
exit 1
