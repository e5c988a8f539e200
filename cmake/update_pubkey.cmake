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

set(ZELK_UPDATE_PUBKEY_DER "")
if(NOT "${ZELK_UPDATE_PUBKEY}" STREQUAL "")
  file(REAL_PATH "${ZELK_UPDATE_PUBKEY}" _key BASE_DIRECTORY "${CMAKE_SOURCE_DIR}")
  if(NOT EXISTS "${_key}" OR IS_DIRECTORY "${_key}")
    message(FATAL_ERROR "ZELK_UPDATE_PUBKEY: ${_key} is not a file")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_key}")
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
  string(REGEX REPLACE "(..)" "\\\\x\\1" ZELK_UPDATE_PUBKEY_DER "${_hex}")
  message(STATUS "Version records must be signed by the Ed25519 key in ${_key}")
endif()
