# The build-time settings, and the agents that are built with them.
#
# Each setting is a cache variable (`cmake -DZELK_VERSION=2.0`). They reach
# the code as values linked in (src/base/build_config.h): one generated source
# file defines them, compiled into the library zelk_build_config that every
# program links by default. zelk_agent_variant() links the agent once more
# with a settings file of its own, which wins over the library's (a static
# library's member is only taken for symbols still undefined), so a variant
# costs one small compile and one link, never another tree.

set(ZELK_VERSION "1.0" CACHE STRING "Agent version")
set(ZELK_MGR_HOST "manager.zelk.example" CACHE STRING "Host of the default manager endpoint")
set(ZELK_UPDATE_HOST "updates.zelk.example" CACHE STRING "Host of the update server")
set(ZELK_UPDATE_PERIOD_S "3600" CACHE STRING "Period of the update loop, seconds")
set(ZELK_PROBATION_S "600" CACHE STRING "Seconds a new build may run without a successful heartbeat before it is rolled back (0: no rollback)")
set(ZELK_PLATFORM "" CACHE STRING "Platform key of the update server (derived from the target when empty)")

# ZELK_UPDATE_PUBKEY: the PEM file (SubjectPublicKeyInfo, as `openssl pkey
# -pubout` writes it) of the Ed25519 key whose signature the agent requires on
# every version record. A relative path is taken from the source folder. The
# key is read here, at configure time, and compiled in as DER bytes; empty
# means records are taken without a signature.
set(ZELK_UPDATE_PUBKEY "" CACHE FILEPATH "PEM file of the Ed25519 public key that signs version records (empty: unsigned updates)")

# Sets OUT to the bytes of the standard Base64 text TEXT as lower-case hex;
# white space is skipped. Stops the configuration on any other character.
function(zelk_base64_to_hex text out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(REGEX REPLACE "[ \t\r\n]" "" text "${text}")
  string(REGEX REPLACE "=?=$" "" text "${text}")
  string(LENGTH "${text}" n)
  set(hex "")
  set(bits 0)
  set(nbits 0)
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 0 ${last})
      string(SUBSTRING "${text}" ${i} 1 c)
      string(FIND "${alphabet}" "${c}" v)
      if(v LESS 0)
        set(${out} "" PARENT_SCOPE)
        return()
      endif()
      math(EXPR bits "((${bits} << 6) | ${v}) & 4095")
      math(EXPR nbits "${nbits} + 6")
      if(nbits GREATER_EQUAL 8)
        math(EXPR nbits "${nbits} - 8")
        math(EXPR byte "((${bits} >> ${nbits}) & 255) | 256" OUTPUT_FORMAT HEXADECIMAL)
        string(SUBSTRING "${byte}" 3 2 byte)  # 0x1NN -> NN
        string(APPEND hex "${byte}")
      endif()
    endforeach()
  endif()
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

# Sets OUT_DER to the DER bytes of the Ed25519 public key in the PEM file
# KEY as C escapes ("\\x30\\x2a..."), and OUT_LEN to their count; both empty
# and 0 for an empty KEY. Stops the configuration on anything but an Ed25519
# public key.
function(zelk_update_pubkey_der key out_der out_len)
  set(${out_der} "" PARENT_SCOPE)
  set(${out_len} 0 PARENT_SCOPE)
  if("${key}" STREQUAL "")
    return()
  endif()
  file(REAL_PATH "${key}" _key BASE_DIRECTORY "${CMAKE_SOURCE_DIR}")
  if(NOT EXISTS "${_key}" OR IS_DIRECTORY "${_key}")
    message(FATAL_ERROR "ZELK_UPDATE_PUBKEY: ${_key} is not a file")
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_key}")
  file(READ "${_key}" _pem)
  if(_pem MATCHES "PRIVATE KEY-----")
    message(FATAL_ERROR "ZELK_UPDATE_PUBKEY: ${_key} holds a private key; the build takes the "
                        "public key only (openssl pkey -in KEY -pubout -out KEY.pub.pem) and the "
                        "private key stays off the build machine")
  endif()
  set(_hex "")
  if(_pem MATCHES "-----BEGIN PUBLIC KEY-----([A-Za-z0-9+/= \t\r\n]*)-----END PUBLIC KEY-----")
    zelk_base64_to_hex("${CMAKE_MATCH_1}" _hex)
  endif()
  # An Ed25519 SubjectPublicKeyInfo is always 44 bytes: SEQUENCE { SEQUENCE {
  # OID 1.3.101.112 }, BIT STRING of the 32-byte key }.
  string(LENGTH "${_hex}" _len)
  if(NOT _len EQUAL 88 OR NOT _hex MATCHES "^302a300506032b6570032100")
    message(FATAL_ERROR "ZELK_UPDATE_PUBKEY: ${_key} is not an Ed25519 public key in PEM "
                        "(make one with: openssl genpkey -algorithm ed25519 -out KEY && "
                        "openssl pkey -in KEY -pubout -out KEY.pub.pem)")
  endif()
  string(REGEX REPLACE "(..)" "\\\\x\\1" _der "${_hex}")
  set(${out_der} "${_der}" PARENT_SCOPE)
  set(${out_len} 44 PARENT_SCOPE)
endfunction()

# The platform key of the target: CMAKE_SYSTEM_NAME and CMAKE_SYSTEM_PROCESSOR
# ("Darwin" and "arm64" give "darwin-arm64").
function(zelk_target_platform out)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" _os)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(_arch amd64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(_arch arm64)
  else()
    string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _arch)
  endif()
  set(${out} "${_os}-${_arch}" PARENT_SCOPE)
endfunction()

# A value for a C string literal.
function(zelk_c_string value out)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# zelk_build_config(FILE TARGET [VERSION v] [MGR_HOST h] [API_URL u]
#                   [BIN_URL u] [DIFF_URL u] [UPDATE_PERIOD_S s] [PROBATION_S s]
#                   [PLATFORM p] [UPDATE_PUBKEY pem])
# Writes the settings source FILE for TARGET: each setting given, else the
# cache variable's value. A URL given empty stays empty (no patches, say).
function(zelk_build_config file target)
  set(_names VERSION MGR_HOST API_URL BIN_URL DIFF_URL UPDATE_PERIOD_S PROBATION_S PLATFORM UPDATE_PUBKEY)
  cmake_parse_arguments(S "" "${_names}" "" ${ARGN})
  if(S_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zelk_build_config: unknown arguments ${S_UNPARSED_ARGUMENTS}")
  endif()
  set(_base "https://${ZELK_UPDATE_HOST}/reved/endpoint/v1/agentupdates/")
  zelk_target_platform(_platform)
  if(NOT ZELK_PLATFORM STREQUAL "")
    set(_platform "${ZELK_PLATFORM}")
  endif()
  set(_default_VERSION "${ZELK_VERSION}")
  set(_default_MGR_HOST "${ZELK_MGR_HOST}")
  set(_default_UPDATE_PERIOD_S "${ZELK_UPDATE_PERIOD_S}")
  set(_default_PROBATION_S "${ZELK_PROBATION_S}")
  set(_default_PLATFORM "${_platform}")
  set(_default_UPDATE_PUBKEY "${ZELK_UPDATE_PUBKEY}")
  # ZELK_API_URL, ZELK_BIN_URL and ZELK_DIFF_URL win whenever they are
  # defined, even empty.
  foreach(_u API_URL BIN_URL DIFF_URL)
    if(DEFINED ZELK_${_u})
      set(_default_${_u} "${ZELK_${_u}}")
    else()
      set(_default_${_u} "${_base}")
    endif()
  endforeach()
  foreach(_n ${_names})
    if(DEFINED S_${_n} OR _n IN_LIST S_KEYWORDS_MISSING_VALUES)
      set(_v "${S_${_n}}")
    else()
      set(_v "${_default_${_n}}")
    endif()
    zelk_c_string("${_v}" ZELK_BC_${_n})
  endforeach()
  if(NOT ZELK_BC_UPDATE_PERIOD_S MATCHES "^[0-9]+$" OR ZELK_BC_UPDATE_PERIOD_S EQUAL 0)
    message(FATAL_ERROR "${target}: the update period must be a positive number of seconds, not '${ZELK_BC_UPDATE_PERIOD_S}'")
  endif()
  if(NOT ZELK_BC_PROBATION_S MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${target}: the probation time must be a number of seconds (0: no rollback), not '${ZELK_BC_PROBATION_S}'")
  endif()
  zelk_update_pubkey_der("${ZELK_BC_UPDATE_PUBKEY}" ZELK_BC_UPDATE_PUBKEY_DER ZELK_BC_UPDATE_PUBKEY_LEN)
  set(ZELK_BC_TARGET "${target}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.cc.in "${file}" @ONLY)
endfunction()

# zelk_agent_variant(NAME [DIR dir] [MAIN file] SETTINGS...): the executable
# NAME (in DIR, default the current binary folder): the agent linked with the
# settings of zelk_build_config(SETTINGS...) in place of the build's own, and
# with the source MAIN in place of src/main.cc when given (a test build that
# misbehaves on purpose).
function(zelk_agent_variant name)
  cmake_parse_arguments(V "" "DIR;MAIN" "" ${ARGN})
  set(_cc ${CMAKE_CURRENT_BINARY_DIR}/variants/${name}.build_config.cc)
  zelk_build_config(${_cc} ${name} ${V_UNPARSED_ARGUMENTS})
  if(V_MAIN)
    add_executable(${name} ${_cc} ${V_MAIN})
    target_link_libraries(${name} PRIVATE zelk_cmd)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  else()
    add_executable(${name} ${_cc})
    target_link_libraries(${name} PRIVATE zelk_main zelk_cmd)
  endif()
  target_compile_options(${name} PRIVATE ${ZELK_WARNINGS})
  if(V_DIR)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${V_DIR})
  endif()
endfunction()
