#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, where they are missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  googletest libbenchmark-dev nlohmann-json3-dev libcli11-dev
  libfuse3-dev fuse3 fdisk util-linux e2fsprogs python3
  libfmt-dev prometheus prometheus-alertmanager
  libcpp-httplib-dev chromium fonts-dejavu-core systemd
  doxygen lintian help2man file dpkg-dev
  python3-pytest mono-mcs mono-runtime
  # xqraid serve's Redfish tree: TLS and crypt(3) for the service, its clients and DMTF's schemas for
  # the tests, openssl for certificates and hashes.
  libssl-dev libcrypt-dev openssl python3-sushy redfishtool
  # xqraid apply reads YAML; the Ansible collection is tested with Debian's ansible, and apply's
  # published schema with python3-jsonschema.
  libyaml-cpp-dev ansible python3-jsonschema python3-yaml
  # The fuzz targets: clang with libFuzzer and the sanitizers' runtime of Debian's default version.
  clang libclang-rt-dev
  # The sources' layout, checked against .clang-format.
  clang-format
)
if [ "${1:-}" = "--windows" ] || [ "${XQ_WITH_WINDOWS:-1}" = "1" ]; then
  packages+=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "error: these packages are missing and installing them needs root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
