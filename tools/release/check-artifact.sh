#!/usr/bin/env bash
# check-artifact.sh EXE [KEY]: whether the Linux executable EXE (x86-64 or
# AArch64) can run on every supported distribution (RHEL 8+, Debian 10+,
# Ubuntu 20.04+):
#   - with KEY (linux-amd64 or linux-arm64), it is built for that
#     platform's architecture;
#   - it needs no shared library but glibc's own, with its architecture's
#     loader;
#   - it asks for no glibc symbol version newer than 2.28, and for no
#     libstdc++ or libgcc version at all (those are linked in);
#   - it is position-independent and has no copy relocations.
# Prints one line per check; exit status 0 when all hold, 1 otherwise.
set -euo pipefail

exe=${1:?usage: check-artifact.sh EXE [KEY]}
key=${2:-}
max_glibc=${MAX_GLIBC:-2.28}
[[ -f $exe ]] || {
  echo "check-artifact: $exe does not exist" >&2
  exit 1
}

failed=0
pass() { printf 'ok    %s\n' "$*"; }
fail() {
  printf 'FAIL  %s\n' "$*"
  failed=1
}

# The architecture, its glibc loader and its copy relocation's name.
machine=$(readelf -hW "$exe" | sed -n 's/^ *Machine:[[:space:]]*//p')
case $machine in
  *X86-64*) arch=amd64 loader='ld-linux-x86-64\.so\.2' copy=R_X86_64_COPY ;;
  AArch64) arch=arm64 loader='ld-linux-aarch64\.so\.1' copy=R_AARCH64_COPY ;;
  *) arch='' loader='' copy=COPY ;;
esac
if [[ -z $arch ]]; then
  fail "not an x86-64 or AArch64 executable (ELF machine: ${machine:-none})"
elif [[ -n $key && $key != "linux-$arch" ]]; then
  fail "built for linux-$arch ($machine), not $key"
else
  pass "architecture $machine (linux-$arch)"
fi

# glibc's own libraries: libc, libm, libpthread, libdl, librt and the loader.
allowed="^(libc\\.so\\.6|libm\\.so\\.6|libpthread\\.so\\.0|libdl\\.so\\.2|librt\\.so\\.1|${loader:-none})\$"
needed=$(readelf -dW "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
others=$(grep -Ev "$allowed" <<<"$needed" || true)
if [[ -z $others ]]; then
  pass "needs only glibc: $(tr '\n' ' ' <<<"$needed")"
else
  fail "needs libraries beyond glibc: $(tr '\n' ' ' <<<"$others")"
fi

# newer A B: whether version A is newer than version B.
newer() { [[ $1 != "$2" && $(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1) == "$1" ]]; }
versions=$(objdump -T "$exe" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/^GLIBC_//' | sort -u -V)
newest=$(tail -n 1 <<<"$versions")
if [[ -z $newest ]]; then
  fail "no versioned glibc symbol (not a dynamically linked glibc program?)"
elif ! newer "$newest" "$max_glibc"; then
  pass "newest glibc symbol version $newest (at most $max_glibc)"
else
  too_new=$(objdump -T "$exe" | awk '{for (i = 1; i <= NF; i++) if ($i ~ /^\(?GLIBC_/) print $i, $NF}' |
    tr -d '()' | sed 's/^GLIBC_//' | while read -r v sym; do
      if newer "$v" "$max_glibc"; then printf '%s@GLIBC_%s ' "$sym" "$v"; fi
    done)
  fail "glibc symbol versions newer than $max_glibc: $too_new"
fi

cxx=$(objdump -T "$exe" | grep -oE '(GLIBCXX|CXXABI|GCC)_[0-9][0-9.]*' | sort -u | tr '\n' ' ' || true)
if [[ -z $cxx ]]; then
  pass "no libstdc++ or libgcc symbol versions (C++ runtime linked in)"
else
  fail "asks the machine for C++ runtime versions: $cxx"
fi

if readelf -hW "$exe" | grep -Eq 'Type:[[:space:]]+DYN'; then
  pass "position-independent executable"
else
  fail "not position-independent (ELF type: $(readelf -hW "$exe" | sed -n 's/.*Type:[[:space:]]*//p'))"
fi

copies=$(readelf -rW "$exe" | grep -c "$copy" || true)
if [[ $copies == 0 ]]; then
  pass "no copy relocations"
else
  fail "$copies copy relocation(s): $(readelf -rW "$exe" | grep "$copy" | awk '{print $5}' | tr '\n' ' ')"
fi

exit "$failed"
