#!/usr/bin/env bash
# check-alerts.sh README: the example alert of the README's Metrics section
# is the text of alerts.yml, and promtool's rule tests (alerts_test.yml) pass
# on it. Exit 77 (skipped) without promtool: `make deps` installs it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readme=${1:?usage: check-alerts.sh README}
promtool=${ZELK_PROMTOOL:-$HOME/.cache/zelk-agent/promtool/promtool}

# The first yaml block after the "## Metrics" heading.
example=$(awk '/^## Metrics$/ { on = 1 } on && /^```yaml$/ { inside = 1; next }
  inside && /^```$/ { exit } inside { print }' "$readme")
if [[ $example != "$(cat "$here/alerts.yml")" ]]; then
  echo "the README's example alert differs from $here/alerts.yml:" >&2
  diff <(printf '%s\n' "$example") "$here/alerts.yml" >&2 || true
  exit 1
fi
if [[ ! -x $promtool ]]; then
  echo "skipped: promtool not found at $promtool (make deps installs it, or set ZELK_PROMTOOL)"
  exit 77
fi
cd "$here"
"$promtool" test rules alerts_test.yml
