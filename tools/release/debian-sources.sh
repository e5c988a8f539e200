# shellcheck shell=bash
# debian-sources.sh: sourced by deps.sh. Fetches Debian source packages
# pinned in sources.lock through a private apt sources list (the machine's
# apt configuration stays as it is) and unpacks them, checked.
#
#   fetch PKG              downloads PKG into $deps/src, sets source_version[PKG]
#   unpack PKG DIR [ARGS]  unpacks the fetched version into DIR (dpkg-source ARGS)
#
# The caller sets: deps (the deps folder), here (this folder), die and say.
lock=$here/sources.lock
lock_field() { awk -v p="$1" -v f="$2" '!/^#/ && $1 == p { print $f }' "$lock"; }
# shellcheck source=versions.sh
source "$here/versions.sh"

apt=$deps/apt
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/sources"
  -o "Dir::State::Lists=$apt/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
  -o APT::Sandbox::User=root)
apt_ready=0
# Debian's source lists for bookworm, in a private sources list (the
# machine's apt configuration stays as it is), fetched once per run.
apt_update() {
  ((apt_ready)) && return 0
  mkdir -p "$apt/lists/partial" "$apt/sources"
  cat >"$apt/sources/debian-src.sources" <<EOT
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOT
  apt-get "${apt_opts[@]}" -qq update
  apt_ready=1
}

# The .dsc of PACKAGE at VERSION in src/.
dsc_of() { printf '%s/src/%s_%s.dsc' "$deps" "$1" "${2#*:}"; }

# fetch PACKAGE: downloads the source package into src/ and checks it, and
# sets source_version[PACKAGE] to the version fetched. That is the version
# pinned in sources.lock, checked against the pinned .dsc digest; when
# Debian's mirror no longer has it (a security update replaced it), the
# newest version the mirror has, with a warning (pick_source_version).
declare -A source_version
fetch() {
  local pkg=$1 pinned sum ver dsc
  pinned=$(lock_field "$pkg" 2)
  sum=$(lock_field "$pkg" 3)
  [[ -n $pinned && -n $sum ]] || die "$pkg is not in $lock"
  dsc=$(dsc_of "$pkg" "$pinned")
  if [[ -f $dsc && $(sha256sum <"$dsc" | cut -d' ' -f1) == "$sum" ]]; then
    source_version[$pkg]=$pinned
    return
  fi
  apt_update
  ver=$(pick_source_version "$pkg" "$pinned") || die "cannot fetch the source package $pkg"
  dsc=$(dsc_of "$pkg" "$ver")
  if [[ ! -f $dsc ]]; then
    say "Fetching Debian's source package $pkg $ver"
    mkdir -p "$deps/src"
    # apt checks every file it downloads against the archive's signed index.
    (cd "$deps/src" && apt-get "${apt_opts[@]}" -qq source --download-only "$pkg=$ver")
  fi
  [[ -f $dsc ]] || die "apt-get did not fetch $dsc"
  # The pin fixes exactly which .dsc; a later version has no pin, and rests
  # on the archive's index and on dpkg-source's check of the uploader's
  # signature (unpack).
  if [[ $ver == "$pinned" && $(sha256sum <"$dsc" | cut -d' ' -f1) != "$sum" ]]; then
    die "$dsc does not match the digest pinned in $lock"
  fi
  source_version[$pkg]=$ver
}

# unpack PACKAGE DIR [--skip-patches]: the version fetch chose; dpkg-source
# checks the .dsc's signature and every tarball against its checksums.
unpack() {
  local pkg=$1 dir=$2
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  # debian-keyring holds the keys of the uploaders who signed the .dsc.
  dpkg-source --require-valid-signature "${@:3}" -x "$(dsc_of "$pkg" "${source_version[$pkg]}")" "$dir" >/dev/null
}

