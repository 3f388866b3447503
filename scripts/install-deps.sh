#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the application need; quick when all are present.
set -euo pipefail
packages=(
  cmake g++ pkg-config ninja-build clang libclang-rt-dev
  nlohmann-json3-dev libsimdjson-dev libisal-dev zlib1g-dev libdeflate-dev liblzma-dev libbz2-dev libzstd-dev
  liblz4-dev libbrotli-dev libssl-dev libb2-dev libarchive-dev libicu-dev
  qt6-base-dev qt6-base-dev-tools libxcb1-dev libxcb-xtest0-dev qt6-pdf-dev libqt6svg6 qt6-translations-l10n fonts-noto-cjk
  googletest libgtest-dev 7zip zip unzip libarchive-tools tar gzip pigz bzip2 xz-utils zstd lzip ncompress lz4 python3
  genisoimage cpio binutils rpm gcab xvfb xauth time
  dpkg-dev file appstream groff-base man-db
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
