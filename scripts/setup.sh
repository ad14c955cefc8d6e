#!/usr/bin/env bash
# Checks (and, as root on Debian, installs) what building and testing the tools needs.
set -euo pipefail

packages=(cmake g++ make libgtest-dev libbenchmark-dev libssl-dev zlib1g-dev libisal-dev libzstd-dev
  liblzma-dev groff-base dpkg-dev)
[ $# -gt 0 ] && packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  if command -v dpkg-query >/dev/null 2>&1; then
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "These packages are needed but not installed: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
