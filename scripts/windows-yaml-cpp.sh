#!/usr/bin/env bash
# Builds yaml-cpp for Windows (mingw-w64, a static library) from Debian's source package, into
# BUILD/yaml-cpp/prefix, and prints the folder of its CMake package files. Debian ships yaml-cpp for
# Linux only; its source builds for mingw as it is. The source package comes through apt-get source,
# for which a deb-src line for Debian's archive is added when the system has none (as root). A prefix
# built before is used again.
set -euo pipefail
build=${1:?usage: windows-yaml-cpp.sh BUILD_FOLDER}
here=$(cd "$(dirname "$0")/.." && pwd)
root="$build/yaml-cpp"
prefix="$root/prefix"
config="$prefix/lib/cmake/yaml-cpp"
if [ -f "$config/yaml-cpp-config.cmake" ] && [ -f "$prefix/lib/libyaml-cpp.a" ]; then
  echo "$config"
  exit 0
fi
mkdir -p "$root"
log="$root/build.log"
{
  if ! ls "$root"/yaml-cpp-*/CMakeLists.txt >/dev/null 2>&1; then
    if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      [ "$(id -u)" -eq 0 ] || { echo "error: no deb-src source for apt-get source, and adding one needs root"; exit 1; }
      codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
      printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$codename" >/etc/apt/sources.list.d/xq-deb-src.sources
      apt-get -o DPkg::Lock::Timeout=900 update -qq
    fi
    command -v dpkg-source >/dev/null || { echo "error: dpkg-source is missing (dpkg-dev)"; exit 1; }
    (cd "$root" && apt-get source -qq yaml-cpp)
  fi
  source_dir=$(ls -d "$root"/yaml-cpp-*/ | head -n1)
  cmake -S "$source_dir" -B "$root/build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DYAML_CPP_BUILD_TESTS=OFF \
    -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_BUILD_SHARED_LIBS=OFF
  cmake --build "$root/build" -j "${XQ_JOBS:-$(nproc)}"
  cmake --install "$root/build"
} >"$log" 2>&1 || { tail -n 20 "$log" >&2; echo "error: yaml-cpp for Windows did not build (see $log)" >&2; exit 1; }
echo "$config"
