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
