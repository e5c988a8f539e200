# shellcheck shell=bash
# packages.sh: sourced by deps.sh and deps-darwin.sh. CMake packages for the
# header-only libraries, and the Debian version of an installed package.
#
#   header_only_package NAME TARGET VERSION [DEFINE]
#   debver PKG
#
# The caller sets root (the private root's usr folder).

# header_only_package NAME TARGET VERSION [DEFINE]: a CMake package for a
# header-only library whose headers are in the private root.
header_only_package() {
  local name=$1 tgt=$2 version=$3 define=${4:-}
  mkdir -p "$root/lib/cmake/$name"
  cat >"$root/lib/cmake/$name/$name-config.cmake" <<EOF
if(NOT TARGET $tgt)
  add_library($tgt INTERFACE IMPORTED)
  set_target_properties($tgt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "$root/include")
  if(NOT "$define" STREQUAL "")
    set_target_properties($tgt PROPERTIES INTERFACE_COMPILE_DEFINITIONS "$define")
  endif()
endif()
EOF
  cat >"$root/lib/cmake/$name/$name-config-version.cmake" <<EOF
set(PACKAGE_VERSION "$version")
if(PACKAGE_FIND_VERSION_MAJOR STREQUAL "" OR PACKAGE_FIND_VERSION_MAJOR EQUAL ${version%%.*})
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
if(PACKAGE_FIND_VERSION STREQUAL PACKAGE_VERSION)
  set(PACKAGE_VERSION_EXACT TRUE)
endif()
EOF
}
debver() { dpkg-query -W -f='${Version}' "$1" | sed -e 's/^[0-9]*://' -e 's/[~+-].*//'; }

# build_minimal_curl DIR PREFIX TOOLCHAIN [CFLAGS [CMAKE_ARG...]]: unpacks
# the fetched curl source into DIR and builds and installs into PREFIX a
# static libcurl with HTTP and HTTPS only, over OpenSSL, with zlib. No
# default CA file or folder is compiled in: the agent picks the roots of the
# machine it runs on. No HTTP/2 (Debian ships no static nghttp2). CMAKE_ARGs
# are a platform's own settings. The caller sets jobs, and has run `fetch curl`.
build_minimal_curl() {
  local b=$1 prefix=$2 toolchain=$3 cflags=${4:-} p ver=${source_version[curl]}
  shift 4 || shift $#
  unpack curl "$b" --skip-patches
  # Debian's series ends with the patches that turn the tree into its GnuTLS
  # and NSS variants; the OpenSSL variant is everything before them.
  while read -r p; do
    case $p in '' | '#'*) continue ;; 90_gnutls.patch | 99_nss.patch) break ;; esac
    patch -d "$b" -p1 -s --no-backup-if-mismatch <"$b/debian/patches/$p"
  done <"$b/debian/patches/series"
  rm -rf "$b/_build" "$prefix"
  cmake -S "$b" -B "$b/_build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_C_FLAGS="-DCURL_PATCHSTAMP=\\\"$ver\\\"${cflags:+ $cflags}" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DPICKY_COMPILER=OFF -DCURL_ENABLE_EXPORT_TARGET=ON \
    -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DCURL_ZLIB=ON -DENABLE_THREADED_RESOLVER=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_NETRC=ON \
    -DENABLE_WEBSOCKETS=OFF "$@" >"$b/configure.log" 2>&1 || {
    tail -n 40 "$b/configure.log" >&2
    die "configuring curl failed (log: $b/configure.log)"
  }
  cmake --build "$b/_build" -j"$jobs" >"$b/build.log" 2>&1 || {
    tail -n 40 "$b/build.log" >&2
    die "building curl failed (log: $b/build.log)"
  }
  cmake --install "$b/_build" >/dev/null
  printf '%s' "$ver" >"$prefix/SOURCE_VERSION"
}
