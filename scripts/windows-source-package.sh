#!/usr/bin/env bash
# Makes a library that Debian ships for Linux only ready for the Windows build (mingw-w64), from
# Debian's source package, in BUILD/PACKAGE, and prints the folder the build takes it from:
#   yaml-cpp     built as a static library into BUILD/yaml-cpp/prefix; prints its CMake package folder
#   cpp-httplib  its single header (Debian builds it split, as a Linux library), which serves a Windows
#                build header-only with the system's sockets; prints the folder holding httplib.h
# The source package comes through apt-get source, for which a deb-src line for Debian's archive is
# added when the system has none (as root). What was made before is used again.
set -euo pipefail
build=${1:?usage: windows-source-package.sh BUILD_FOLDER yaml-cpp|cpp-httplib}
package=${2:?usage: windows-source-package.sh BUILD_FOLDER yaml-cpp|cpp-httplib}
here=$(cd "$(dirname "$0")/.." && pwd)
root="$build/$package"
case "$package" in
  yaml-cpp) result="$root/prefix/lib/cmake/yaml-cpp"; made="$result/yaml-cpp-config.cmake" ;;
  cpp-httplib) result="$root/include"; made="$result/httplib.h" ;;
  *) echo "error: no Windows form of $package here" >&2; exit 2 ;;
esac
if [ -f "$made" ]; then
  echo "$result"
  exit 0
fi
mkdir -p "$root"
log="$root/build.log"
{
  if ! ls "$root"/"$package"-*/ >/dev/null 2>&1; then
    if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      [ "$(id -u)" -eq 0 ] || { echo "error: no deb-src source for apt-get source, and adding one needs root"; exit 1; }
      codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
      printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$codename" >/etc/apt/sources.list.d/xq-deb-src.sources
      apt-get -o DPkg::Lock::Timeout=900 update -qq
    fi
    command -v dpkg-source >/dev/null || { echo "error: dpkg-source is missing (dpkg-dev)"; exit 1; }
    (cd "$root" && apt-get source -qq "$package")
  fi
  source_dir=$(ls -d "$root"/"$package"-*/ | head -n1)
  case "$package" in
    yaml-cpp)
      cmake -S "$source_dir" -B "$root/build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$root/prefix" -DYAML_CPP_BUILD_TESTS=OFF \
        -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_BUILD_SHARED_LIBS=OFF
      cmake --build "$root/build" -j "${XQ_JOBS:-$(nproc)}"
      cmake --install "$root/build"
      ;;
    cpp-httplib)
      # The header with Debian's patches applied (apt-get source applies them).
      mkdir -p "$result"
      cp "$source_dir/httplib.h" "$result/httplib.h"
      ;;
  esac
} >"$log" 2>&1 || { tail -n 20 "$log" >&2; echo "error: $package for Windows could not be made (see $log)" >&2; exit 1; }
echo "$result"
