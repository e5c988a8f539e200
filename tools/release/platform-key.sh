#!/bin/sh
# platform-key.sh: the platform key of this machine (linux-amd64,
# darwin-arm64, ...), as the update server names platforms.
os=$(uname -s | tr '[:upper:]' '[:lower:]')
case $(uname -m) in
  x86_64 | amd64 | AMD64) arch=amd64 ;;
  aarch64 | arm64 | ARM64) arch=arm64 ;;
  *) arch=$(uname -m | tr '[:upper:]' '[:lower:]') ;;
esac
printf '%s-%s\n' "$os" "$arch"
