#!/usr/bin/env bash
# Installs the toolchain, Wine and the source-package entries this project needs on Debian 12.
# Run as root. A fast no-op when everything is already present.
set -euo pipefail

need_pkgs=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
           libz-mingw-w64-dev wine wine32 wine64 xvfb xauth python3 nlohmann-json3-dev
           cmake ninja-build dpkg-dev googletest zip unzip cpio msitools wixl openssl
           fonts-wqy-microhei fonts-tlwg-loma-ttf fonts-wine fonts-ipafont-gothic fonts-dejavu-core nginx-light curl imagemagick binutils)

SRC_LIST=/etc/apt/sources.list.d/tavo-deb-src.sources

missing=()
for p in "${need_pkgs[@]}"; do
  arch_suffix=""
  [ "$p" = wine32 ] && arch_suffix=":i386"
  dpkg-query -W -f='${Status}' "$p$arch_suffix" 2>/dev/null | grep -q "install ok installed" || missing+=("$p$arch_suffix")
done

changed=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  changed=1
fi
if [ ! -f "$SRC_LIST" ]; then
  cat > "$SRC_LIST" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  changed=1
fi

if [ ${#missing[@]} -gt 0 ] || [ $changed = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    echo "bootstrap: installing ${missing[*]}"
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi
echo "bootstrap: system packages ready"
