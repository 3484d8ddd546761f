#!/usr/bin/env bash
# Installs every Debian package the build and the tests use, generates the
# decimal-comma test locale and fetches the pristine Lua 5.2.4 source tarball.
# Idempotent: returns quickly when everything is already there.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export DEBIAN_FRONTEND=noninteractive

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  g++ cmake ninja-build pkg-config dpkg-dev patch
  antlr3 libantlr3c-dev default-jre-headless
  qtbase5-dev qttools5-dev qttools5-dev-tools libqt5x11extras5-dev
  xvfb xauth x11-utils fonts-dejavu-core fonts-wqy-microhei
  libx11-dev libxtst-dev libxcb1-dev libxft-dev libfontconfig-dev
  qttranslations5-l10n
  libboost-dev libboost-thread-dev libboost-system-dev libboost-locale-dev
  libboost-program-options-dev libboost-filesystem-dev
  libprotobuf-dev protobuf-compiler
  libjsoncpp-dev librapidxml-dev libminizip-dev zlib1g-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev clang-format clang-tidy
  locales lua5.2
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

need_update=0
if [ ${#missing[@]} -gt 0 ]; then need_update=1; fi

lua_dir="$here/.deps"
lua_tar="lua5.2_5.2.4.orig.tar.gz"
lua_sha="86fb7e23cbbddfcd92684e5f8017ff41c9112251d1656dbece415a97fad171c0"
need_lua=0
if [ ! -f "$lua_dir/$lua_tar" ]; then need_lua=1; fi

if [ "$need_lua" -eq 1 ]; then
  # The source entry is made from the machine's own binary entries.
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && \
     ! grep -qs '^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/*.list; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        | $SUDO tee /etc/apt/sources.list.d/deb-src.sources >/dev/null
    else
      src_lines=$({ cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } \
        | sed -n 's/^deb\([[:space:]]\)/deb-src\1/p' | sort -u)
      if [ -z "$src_lines" ]; then
        echo "install-deps: no 'deb' line in the apt sources to make a source entry from" >&2
        exit 1
      fi
      echo "$src_lines" | $SUDO tee /etc/apt/sources.list.d/deb-src.list >/dev/null
    fi
  fi
  need_update=1
fi

if [ "$need_update" -eq 1 ]; then
  $SUDO apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A decimal-comma locale for the interpreter's numeral tests.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
  if ! grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo "de_DE.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
fi

if [ "$need_lua" -eq 1 ]; then
  mkdir -p "$lua_dir"
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source --download-only -qq lua5.2 >/dev/null)
  mv "$tmp/$lua_tar" "$lua_dir/$lua_tar"
  rm -rf "$tmp"
fi
echo "$lua_sha  $lua_dir/$lua_tar" | sha256sum -c --quiet -
