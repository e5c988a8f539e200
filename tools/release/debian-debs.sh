# shellcheck shell=bash
# debian-debs.sh: sourced by deps.sh. Fetches Debian 12 binary packages of
# another architecture, pinned in debs.lock, through a private apt
# configuration (that architecture's package lists in the deps folder; the
# machine's apt configuration, its architectures and its installed packages
# stay as they are), and unpacks them, checked.
#
#   fetch_deb PKG ARCH        downloads PKG for ARCH into $deps/debs/ARCH,
#                             sets deb_version[PKG] and deb_file[PKG]
#   unpack_deb PKG DIR        unpacks the fetched .deb into DIR (dpkg -x)
#
# The caller sets: deps (the deps folder), here (this folder), die and say.
debs_lock=$here/debs.lock
deb_lock_field() { awk -v p="$1" -v a="$2" -v f="$3" '!/^#/ && $1 == p && $2 == a { print $f }' "$debs_lock"; }

declare -A deb_apt_ready
# deb_apt_opts ARCH: sets the array deb_opts to apt options that see only
# Debian 12's ARCH binary lists, kept in $deps/apt-ARCH.
deb_apt_opts() {
  local d=$deps/apt-$1
  deb_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$d/sources"
    -o "Dir::State::Lists=$d/lists" -o "Dir::State::status=$d/status"
    -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o APT::Sandbox::User=root
    -o "APT::Architecture=$1" -o "APT::Architectures::=$1")
}

# Debian 12's lists for ARCH, fetched once per run.
deb_apt_update() {
  local arch=$1 d=$deps/apt-$1
  [[ -n ${deb_apt_ready[$arch]:-} ]] && return 0
  mkdir -p "$d/lists/partial" "$d/sources"
  : >"$d/status"
  cat >"$d/sources/debian.sources" <<EOT
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Architectures: $arch
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Architectures: $arch
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOT
  deb_apt_opts "$arch"
  apt-get "${deb_opts[@]}" -qq update
  deb_apt_ready[$arch]=1
}

# The .deb file name apt-get download gives PKG VERSION ARCH (the epoch's
# colon escaped).
deb_name() { printf '%s_%s_%s.deb' "$1" "${2//:/%3a}" "$3"; }

# fetch_deb PKG ARCH: the version pinned in debs.lock, checked against the
# pinned digest. When Debian's mirror no longer has it (a security update
# replaced it), the newest version the mirror has, with a warning, checked by
# the archive's signed index only (apt-get checks every download against it).
declare -A deb_version deb_file
fetch_deb() {
  local pkg=$1 arch=$2 pinned sum ver file v newest='' found=0
  pinned=$(deb_lock_field "$pkg" "$arch" 3)
  sum=$(deb_lock_field "$pkg" "$arch" 4)
  [[ -n $pinned && -n $sum ]] || die "$pkg ($arch) is not in $debs_lock"
  mkdir -p "$deps/debs/$arch"
  file=$deps/debs/$arch/$(deb_name "$pkg" "$pinned" "$arch")
  if [[ -f $file && $(sha256sum <"$file" | cut -d' ' -f1) == "$sum" ]]; then
    deb_version[$pkg]=$pinned
    deb_file[$pkg]=$file
    return
  fi
  deb_apt_update "$arch"
  while read -r v; do
    [[ -n $v ]] || continue
    [[ $v == "$pinned" ]] && found=1
    if [[ -z $newest ]] || dpkg --compare-versions "$v" gt "$newest"; then newest=$v; fi
  done < <(apt-cache "${deb_opts[@]}" madison "$pkg" | awk -F' [|] ' '{ gsub(/ /, "", $2); print $2 }')
  if ((found)); then
    ver=$pinned
  elif [[ -n $newest ]] && dpkg --compare-versions "$newest" gt "$pinned"; then
    echo "warning: Debian's mirror has $pkg $pinned ($arch, pinned in debs.lock) no longer; taking $newest, the newest it has, checked by the archive's signed index instead of the pinned digest (pin it in debs.lock once tested)" >&2
    ver=$newest
  else
    die "Debian's mirror has no $pkg $pinned for $arch, nor a newer one"
  fi
  file=$deps/debs/$arch/$(deb_name "$pkg" "$ver" "$arch")
  if [[ ! -f $file ]]; then
    say "Fetching Debian's $pkg $ver ($arch)"
    (cd "$deps/debs/$arch" && apt-get "${deb_opts[@]}" -qq download "$pkg:$arch=$ver")
  fi
  [[ -f $file ]] || die "apt-get did not fetch $file"
  if [[ $ver == "$pinned" && $(sha256sum <"$file" | cut -d' ' -f1) != "$sum" ]]; then
    die "$file does not match the digest pinned in $debs_lock"
  fi
  deb_version[$pkg]=$ver
  deb_file[$pkg]=$file
}

# unpack_deb PKG DIR: the files of the fetched .deb under DIR (no
# maintainer scripts run, nothing is registered with dpkg).
unpack_deb() {
  mkdir -p "$2"
  dpkg -x "${deb_file[$1]}" "$2"
}
