#!/usr/bin/env bash
# Installs what building, running and testing the console needs, where it is missing.
set -euo pipefail
packages=(cmake ninja-build g++ qtbase5-dev libqt5serialport5-dev fonts-wqy-microhei)
packages+=("$@")
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
