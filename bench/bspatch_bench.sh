#!/bin/sh
# Side-by-side run of zelk-bspatch and Debian's bspatch on real bsdiff patches
# of two 40 MB file pairs: a "rebuild" (scattered small edits, a small patch)
# and a "dense" change (a fifth of the bytes changed, a patch of over ten MB).
# Runs alternate between the two programs; the script reports the median wall
# time, the median CPU time (user + system) and the median peak memory
# (maximum resident set, /usr/bin/time) of each, and checks that both outputs
# are byte-identical to the new file. The goal is 1.0x or less for CPU time
# and peak memory; CPU time is judged rather than wall time because on a
# shared machine the wall time mostly measures the other load.
#
#   bench/bspatch_bench.sh ZELK_BSPATCH [DATA_DIR] [RUNS]
#
# DATA_DIR keeps the generated files and patches between runs (bsdiff needs
# about a minute and 700 MB for each pair). Exit status: 0 when both goals are
# met, 2 when a goal is missed, 1 on a wrong output or a missing tool.
set -eu

zelk=${1:?usage: bspatch_bench.sh ZELK_BSPATCH [DATA_DIR] [RUNS]}
data=${2:-${TMPDIR:-/tmp}/zelk-bspatch-bench}
runs=${3:-5}
size=40000000

for tool in bsdiff bspatch python3 /usr/bin/time cmp; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 1; }
done
mkdir -p "$data"

# The old file: the start of the largest shared library on the machine (real
# machine code), or random bytes where there is none big enough.
make_old() {
  src=$(find /usr/lib /usr/lib64 -name '*.so*' -type f -size +40M 2>/dev/null | head -n 1 || true)
  if [ -n "$src" ]; then
    head -c "$size" "$src" >"$1"
  else
    head -c "$size" /dev/urandom >"$1"
  fi
}

make_new() {  # make_new KIND OLD NEW
  python3 - "$1" "$2" "$3" <<'PY'
import random, sys
kind, old, new = sys.argv[1:]
rnd = random.Random(7)
d = bytearray(open(old, 'rb').read())
if kind == 'rebuild':
    out = bytearray()
    i = 0
    while i < len(d):
        n = rnd.randint(20000, 200000)
        chunk = d[i:i + n]
        i += n
        for _ in range(rnd.randint(0, 20)):
            p = rnd.randrange(max(1, len(chunk)))
            chunk[p:p + 4] = rnd.randbytes(4)
        r = rnd.random()
        if r < 0.2:
            chunk += rnd.randbytes(rnd.randint(1, 64))
        elif r < 0.3:
            chunk = chunk[:max(0, len(chunk) - rnd.randint(1, 64))]
        out += chunk
    d = out
else:
    for _ in range(len(d) // 5):
        d[rnd.randrange(len(d))] = rnd.randrange(256)
open(new, 'wb').write(d)
PY
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

status=0
for kind in rebuild dense; do
  dir="$data/$kind"
  mkdir -p "$dir"
  [ -s "$data/old" ] || make_old "$data/old"
  [ -s "$dir/new" ] || make_new "$kind" "$data/old" "$dir/new"
  if [ ! -s "$dir/patch" ]; then
    echo "bsdiff ($kind)..." >&2
    bsdiff "$data/old" "$dir/new" "$dir/patch"
  fi
  : >"$dir/theirs.txt"
  : >"$dir/ours.txt"
  i=0
  while [ "$i" -lt "$runs" ]; do
    # Alternate which program goes first, so neither always meets a warm cache.
    if [ $((i % 2)) -eq 0 ]; then order="theirs ours"; else order="ours theirs"; fi
    for who in $order; do
      if [ "$who" = theirs ]; then prog=bspatch; else prog=$zelk; fi
      rm -f "$dir/out.$who"
      /usr/bin/time -f '%e %M %U %S' -a -o "$dir/$who.txt" "$prog" "$data/old" "$dir/out.$who" "$dir/patch"
      cmp -s "$dir/out.$who" "$dir/new" || { echo "$kind: $who output differs from the new file" >&2; exit 1; }
    done
    i=$((i + 1))
  done
  t_theirs=$(cut -d' ' -f1 "$dir/theirs.txt" | median)
  t_ours=$(cut -d' ' -f1 "$dir/ours.txt" | median)
  c_theirs=$(awk '{ print $3 + $4 }' "$dir/theirs.txt" | median)
  c_ours=$(awk '{ print $3 + $4 }' "$dir/ours.txt" | median)
  m_theirs=$(cut -d' ' -f2 "$dir/theirs.txt" | median)
  m_ours=$(cut -d' ' -f2 "$dir/ours.txt" | median)
  patch_bytes=$(wc -c <"$dir/patch")
  verdict=$(awk -v co="$c_ours" -v ct="$c_theirs" -v to="$t_ours" -v tt="$t_theirs" \
      -v mo="$m_ours" -v mt="$m_theirs" 'BEGIN {
    cr = (ct > 0) ? co / ct : 1; wr = (tt > 0) ? to / tt : 1; mr = mo / mt
    printf "cpu %.2fx (wall %.2fx), memory %.2fx: %s", cr, wr, mr,
      (cr <= 1.0 && mr <= 1.0) ? "goal met" : "GOAL MISSED"
  }')
  printf '%-8s patch %9d B | bspatch %5.2f s wall %5.2f s cpu %6d KB | zelk-bspatch %5.2f s wall %5.2f s cpu %6d KB | %s\n' \
    "$kind" "$patch_bytes" "$t_theirs" "$c_theirs" "$m_theirs" "$t_ours" "$c_ours" "$m_ours" "$verdict"
  case "$verdict" in *MISSED*) status=2 ;; esac
done
exit "$status"
