#!/usr/bin/env bash
# Builds what an application developer installs and checks it the way they meet it:
#   Linux    a build configured for /usr with Debian's build flags; its install tree, moved elsewhere,
#            serves a consumer project through find_package and through pkg-config (a C program that runs
#            discovery on the in-process simulator), and the README's example, built with plain compiler
#            flags, runs on a disk image and leaves it as it was, and so does the Python binding of the
#            moved tree; the Debian packages hold the expected files and dependencies, unpack (dpkg -x)
#            into a tree the consumer builds against and the bindings (Python, and C# with Mono's
#            compiler) run from, and pass lintian.
#   Windows  the zip of the mingw-w64 build holds the expected files, its .def file names every exported
#            function of the header, a C program built against the zip's contents runs under wine, and
#            the zip's C# binding compiles (wine has no .NET runtime here to run it).
# Everything happens in build folders; no drive of the host is touched.
#
# usage: scripts/package-test.sh [--no-windows]
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
jobs=$(nproc)
build=${XQ_PACKAGE_BUILD_DIR:-build/package}
windows_build=${XQ_WINDOWS_BUILD_DIR:-build/windows}
with_windows=1
[ "${1:-}" = "--no-windows" ] && with_windows=0

# Temporary files of the tools (dpkg-shlibdeps, lintian, wine) stay in a folder of this run.
mkdir -p build
tmp=$(cd build && pwd)/package-test-tmp
rm -rf "$tmp" && mkdir -p "$tmp"
export TMPDIR=$tmp
trap 'rm -rf "$tmp"' EXIT

# Every check is one case: "ok: ..." when it holds, "FAIL: ..." when not; the summary line comes last.
passed=0
failures=()
ok() { echo "ok: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failures+=("$1"); }

# Whether a path matches one of the patterns that follow it ("path"), or a pattern one of the paths
# that follow it ("pattern").
any_match() {
  local mode=$1 one=$2 other; shift 2
  for other in "$@"; do
    # shellcheck disable=SC2053
    if [ "$mode" = path ]; then [[ $one == $other ]] && return 0; else [[ $other == $one ]] && return 0; fi
  done
  return 1
}

# Compares the files under a tree with a list of expected paths (shell patterns, see tests/packaging).
check_files() {
  local what=$1 root=$2 list=$3
  mapfile -t actual < <(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
  mapfile -t expected < <(grep -v '^$' "$list")
  local ok=1 path pattern
  for path in "${actual[@]}"; do
    any_match path "$path" "${expected[@]}" || { fail "$what" "$path is not expected"; ok=0; }
  done
  for pattern in "${expected[@]}"; do
    any_match pattern "$pattern" "${actual[@]}" || { fail "$what" "nothing matches $pattern"; ok=0; }
  done
  [ $ok = 0 ] || ok "$what: ${#actual[@]} files as expected"
}

# Builds tests/consumer against an installed tree and runs its program. $1: name, $2: cmake or
# pkg-config, then extra cmake arguments.
consumer() {
  local name=$1 with=$2; shift 2
  local dir=$scratch/consumer-$name
  if cmake -S tests/consumer -B "$dir" -DXQ_CONSUMER_WITH="$with" "$@" >"$dir.log" 2>&1 &&
     cmake --build "$dir" >>"$dir.log" 2>&1 && "$dir/simulated_discovery" >>"$dir.log" 2>&1; then
    ok "consumer through $name: $(tail -1 "$dir.log")"
  else
    cat "$dir.log"; fail "consumer-$name" "the consumer project through $name"
  fi
}

# The README's example program, as an application developer copies it.
extract_example() {
  sed -n '/^<!-- example list_controllers.c/,/^```$/p' README.md | sed '1,2d;$d' >"$1"
  [ -s "$1" ] || { fail readme-example "no example program in README.md"; return 1; }
}

# ---- Linux --------------------------------------------------------------------------------------------
echo "== install tree and Linux packages"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DXQ_WARNINGS_AS_ERRORS=ON \
        -DXQ_BUILD_TESTS=OFF -DXQ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
scratch=$(cd "$build" && pwd)/package-test
rm -rf "$scratch" && mkdir -p "$scratch"
read -r -a tools < <(cat "$build/installed-tools.txt" | tr ';' ' ')

# Installed into one prefix and moved to another: the package files must find the tree where it is.
cmake --install "$build" --prefix "$scratch/installed" >/dev/null
mv "$scratch/installed" "$scratch/moved"
prefix=$scratch/moved
pcdir=$(dirname "$(find "$prefix" -name xqraidapi.pc)")
consumer find_package cmake -DCMAKE_PREFIX_PATH="$prefix"
# pkg-config sees the moved tree only, not the host's own .pc files.
export PKG_CONFIG_LIBDIR=$pcdir
consumer pkg-config pkg-config
unset PKG_CONFIG_LIBDIR
# The version file: the package offers 0.0.x and refuses a request for a later minor version.
if cmake -S tests/consumer -B "$scratch/consumer-version" -DCMAKE_PREFIX_PATH="$prefix" \
     -DXQ_CONSUMER_VERSION=0.1 >/dev/null 2>&1; then
  fail version-file "find_package(xqraidapi 0.1) accepted version $(sed -n 's/^Version: //p' "$pcdir/xqraidapi.pc")"
else
  ok "find_package(xqraidapi 0.1) is refused by version 0.0"
fi

# Every installed tool starts from the moved tree, finding the library by its relative run path.
run_tools() {
  local where=$1 bin=$2 tool failed=0
  for tool in "${tools[@]}"; do
    env -u LD_LIBRARY_PATH "$bin/$tool" --help >"$scratch/$tool.help" 2>&1 ||
      { cat "$scratch/$tool.help"; fail "run-$tool" "$tool --help from $where"; failed=1; }
  done
  [ $failed = 1 ] || ok "every installed tool starts from $where: ${tools[*]}"
}
run_tools "the moved install tree" "$prefix/bin"

# Each installed simulator header compiles on its own with the installed include folder only.
headers_ok=1
for header in "$prefix"/include/xqsim/*.h; do
  echo "#include <xqsim/$(basename "$header")>" |
    c++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I "$prefix/include" -x c++ - ||
    { fail sim-headers "$(basename "$header") does not compile on its own"; headers_ok=0; }
done
[ $headers_ok = 0 ] || ok "every installed simulator header compiles on its own"

# The README's example with plain compiler flags, run on a disk image: no controller there, and
# discovery writes the image's sectors back as they were.
if extract_example "$scratch/list_controllers.c"; then
  libdir=$(PKG_CONFIG_LIBDIR=$pcdir pkg-config --variable=libdir xqraidapi)
  if cc -std=c99 -Wall -Wextra -Werror -pedantic "$scratch/list_controllers.c" -o "$scratch/list_controllers" \
        $(PKG_CONFIG_LIBDIR=$pcdir pkg-config --cflags --libs xqraidapi) -Wl,-rpath,"$libdir"; then
    image=$scratch/disk.img
    head -c 4194304 /dev/urandom >"$image" && cp "$image" "$image.before"
    written_before=$(stat -c %y "$image")
    set +e; output=$("$scratch/list_controllers" "$image"); status=$?; set -e
    # The image's modification time shows that discovery did write to it (and wrote it back).
    if [ $status -eq 1 ] && grep -qx "0 controller(s)" <<<"$output" && cmp -s "$image" "$image.before" &&
       [ "$(stat -c %y "$image")" != "$written_before" ]; then
      ok "README example: built with plain flags, no controller on a disk image, the image unchanged"
    else
      echo "$output"; fail readme-example "README example on a disk image (exit $status)"
    fi
    set +e; "$scratch/list_controllers" >/dev/null 2>&1; status=$?; set -e
    [ $status -eq 2 ] || fail readme-example "README example without a drive name exits $status, not 2"
  else
    fail readme-example "the README example does not build"
  fi
fi

# The Python binding of the moved tree finds the tree's library by itself; discovery on a disk image
# finds nothing there and leaves the image as it was.
pydir=$prefix/lib/python3/dist-packages
image=$scratch/python-disk.img
head -c 1048576 /dev/urandom >"$image" && cp "$image" "$image.before"
if output=$(env -u XQRAIDAPI_LIBRARY PYTHONPATH="$pydir" PYTHONDONTWRITEBYTECODE=1 python3 -c '
import sys, xqraidapi
assert xqraidapi.capi.LIBRARY_PATH.startswith(sys.argv[2]), xqraidapi.capi.LIBRARY_PATH
print(xqraidapi.version(), xqraidapi.discover("CHIP_SATA_A", [sys.argv[1]]))' "$image" "$prefix/" 2>&1) &&
   [ "$output" = "$(sed -n 's/^Version: //p' "$pcdir/xqraidapi.pc" | sed 's/^/v/') []" ] && cmp -s "$image" "$image.before"; then
  ok "Python binding of the moved tree: $output, the disk image unchanged"
else
  echo "$output"; fail python-tree "the Python binding of the moved install tree"
fi

# The Debian packages.
(cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
packages=$build/packages
version=$(sed -n 's/^Version: //p' "$pcdir/xqraidapi.pc")-1
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
tools_list=$scratch/xqraid-tools.files
{
  printf '%s\n' usr/share/doc/xqraid-tools/changelog.Debian.gz usr/share/doc/xqraid-tools/copyright
  for tool in "${tools[@]}"; do printf 'usr/bin/%s\nusr/share/man/man1/%s.1.gz\n' "$tool" "$tool"; done
  printf '%s\n' usr/share/bash-completion/completions/xqraid usr/share/doc/xqraid-tools/README.md
  printf '%s\n' usr/lib/systemd/system/xqraid-serve.service usr/lib/systemd/system/xqraid-monitor.service \
    usr/share/doc/xqraid-tools/examples/xqraid.env usr/share/doc/xqraid-tools/examples/degraded.json \
    usr/share/xqraid/prometheus/xqraid-alerts.yml \
    usr/share/xqraid/prometheus/xqraid-alertmanager.yml usr/share/xqraid/prometheus/xqraid-prometheus.yml
  # Every runbook the alert rules link to.
  for runbook in docs/runbooks/*.md; do printf 'usr/share/doc/xqraid-tools/runbooks/%s\n' "${runbook##*/}"; done
  printf '%s\n' usr/share/xqraid/xqraid-apply.schema.json
  for file in README.md galaxy.yml meta/runtime.yml plugins/doc_fragments/xqraid.py plugins/module_utils/xqraid.py \
    plugins/modules/apply.py plugins/modules/facts.py; do
    printf 'usr/share/ansible/collections/ansible_collections/xq/raid/%s\n' "$file"
  done
} >"$tools_list"
for package in libxqraidapi0 libxqraidapi-dev xqraid-tools python3-xqraidapi; do
  deb=$(ls "$packages/${package}_${version}_"*.deb 2>/dev/null || true)
  [ -n "$deb" ] || { fail "$package" "no package ${package}_${version}"; continue; }
  root=$scratch/deb-$package
  dpkg -x "$deb" "$root"
  list=tests/packaging/$package.files
  [ -f "$list" ] || list=$tools_list
  sed "s|MULTIARCH|$multiarch|" "$list" >"$scratch/$package.expected"
  check_files "$package" "$root" "$scratch/$package.expected"
  dpkg -x "$deb" "$scratch/deb-all"
done
depends() { dpkg-deb -f "$packages/$1_${version}_"*.deb Depends; }
grep -q 'libc6' <<<"$(depends libxqraidapi0)" || fail depends "libxqraidapi0 has no dependency on libc6: $(depends libxqraidapi0)"
grep -q "libxqraidapi0 (= $version)" <<<"$(depends libxqraidapi-dev)" || fail depends "libxqraidapi-dev: $(depends libxqraidapi-dev)"
grep -q "libxqraidapi0 (= $version)" <<<"$(depends xqraid-tools)" || fail depends "xqraid-tools: $(depends xqraid-tools)"
grep -q "libxqraidapi0 (= $version)" <<<"$(depends python3-xqraidapi)" && grep -qw python3 <<<"$(depends python3-xqraidapi)" ||
  fail depends "python3-xqraidapi: $(depends python3-xqraidapi)"
# (Read whole before it is searched: grep -q leaving a pipe early fails the pipe under pipefail.)
shlibs=$(dpkg-deb --ctrl-tarfile "$packages/libxqraidapi0_${version}_"*.deb | tar -xO ./shlibs)
grep -q "^libxqraidapi 0 libxqraidapi0" <<<"$shlibs" ||
  fail shlibs "libxqraidapi0 has no shlibs entry for libxqraidapi.so.0"
ok "dependencies: $(depends libxqraidapi0) | dev: $(depends libxqraidapi-dev)"
# The unpacked packages serve a consumer as they are.
consumer deb cmake -DCMAKE_PREFIX_PATH="$scratch/deb-all/usr"
run_tools "the unpacked packages" "$scratch/deb-all/usr/bin"
# The bindings from the unpacked packages, over the unpacked library: the Python module, and the C#
# source built as a library whose dll map (XQRaidApi.dll.config beside it) names the library's SONAME.
debroot=$scratch/deb-all/usr
if output=$(LD_LIBRARY_PATH="$debroot/lib/$multiarch" PYTHONPATH="$debroot/lib/python3/dist-packages" \
              PYTHONDONTWRITEBYTECODE=1 python3 -c 'import xqraidapi; print(xqraidapi.version())' 2>&1); then
  ok "python3-xqraidapi imports over the unpacked library: $output"
else
  echo "$output"; fail python-package "python3-xqraidapi does not import"
fi
if command -v mcs >/dev/null && command -v mono >/dev/null; then
  csdir=$scratch/csharp && mkdir -p "$csdir"
  cp "$debroot/share/xqraidapi/csharp/XQRaidApi.cs" "$debroot/share/xqraidapi/csharp/XQRaidApi.dll.config" "$csdir/"
  printf '%s\n' 'class Version { static void Main() { var text = new byte[10];' \
    '  XQRaid.Native.XQGetSDKVersion(text); System.Console.WriteLine(System.Text.Encoding.ASCII.GetString(text, 0, 9)); } }' \
    >"$csdir/Version.cs"
  if (cd "$csdir" && mcs -warnaserror+ -target:library -out:XQRaidApi.dll XQRaidApi.cs && mcs -r:XQRaidApi.dll Version.cs) \
       >"$csdir.log" 2>&1 &&
     output=$(cd "$csdir" && env -u XQRAIDAPI_LIBRARY LD_LIBRARY_PATH="$debroot/lib/$multiarch" mono Version.exe 2>&1) &&
     [ "$output" = "v${version%-*}" ]; then
    ok "the -dev package's C# binding builds with mcs and calls the library under Mono: $output"
  else
    cat "$csdir.log"; echo "$output"; fail csharp-package "the C# binding of libxqraidapi-dev"
  fi
else
  fail csharp-package "mcs or mono is missing (bash scripts/deps.sh)"
fi
# lintian: the packages are not meant for Debian's archive, so a first changelog entry that closes no
# bug report (no "intent to package" bug exists) is not a fault here.
if command -v lintian >/dev/null; then
  if lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$packages"/*_"${version}"_*.deb \
       >"$scratch/lintian.log" 2>&1; then
    ok "lintian: no error, no warning"
  else
    cat "$scratch/lintian.log"; fail lintian "lintian"
  fi
else
  fail lintian "lintian is missing (bash scripts/deps.sh)"
fi

# ---- Windows ------------------------------------------------------------------------------------------
if [ $with_windows = 1 ]; then
  echo "== Windows zip"
  command -v x86_64-w64-mingw32-gcc-posix >/dev/null ||
    { echo "error: mingw-w64 is missing (bash scripts/deps.sh --windows), or run with --no-windows" >&2; exit 1; }
  cmake -S . -B "$windows_build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DXQ_WARNINGS_AS_ERRORS=ON -DXQ_BUILD_BENCH=OFF >"$windows_build.configure.log" 2>&1 ||
    { cat "$windows_build.configure.log"; exit 1; }
  cmake --build "$windows_build" -j "$jobs" >/dev/null
  (cd "$windows_build" && rm -f packages/*.zip && cpack -G ZIP >cpack.log 2>&1) || { cat "$windows_build/cpack.log"; exit 1; }
  zip=$(cd "$windows_build/packages" && ls "$(pwd)"/*.zip)
  wscratch=$(cd "$windows_build" && pwd)/package-test
  rm -rf "$wscratch" && mkdir -p "$wscratch/unzipped"
  cmake -E chdir "$wscratch/unzipped" cmake -E tar xf "$zip"
  tree=$(ls -d "$wscratch"/unzipped/*/)
  tree=${tree%/}
  read -r -a wtools < <(cat "$windows_build/installed-tools.txt" | tr ';' ' ')
  { cat tests/packaging/windows-zip.files; for tool in "${wtools[@]}"; do echo "bin/$tool.exe"; done; } >"$wscratch/expected"
  check_files "Windows zip $(basename "$zip")" "$tree" "$wscratch/expected"

  # Every function and variable the header exports is in the .def file.
  mapfile -t declared < <(grep -E '^XQRAIDAPI[[:space:]]' include/xqraidapi.h |
    sed -E 's/[[:space:]]*(\[[^]]*\])*[[:space:]]*;.*$//; s/\(.*//; s/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*$/\1/' | sort -u)
  missing=0
  for name in "${declared[@]}"; do
    grep -Eq "^[[:space:]]*$name([[:space:]@]|$)" "$tree/lib/XQRAIDAPI.def" || { fail def-file "$name is not in XQRAIDAPI.def"; missing=1; }
  done
  [ $missing = 1 ] || ok "XQRAIDAPI.def names all ${#declared[@]} exports of the header"

  # The zip's C# binding compiles; running it needs a .NET runtime for Windows, which wine lacks here.
  if command -v mcs >/dev/null && mcs -warnaserror+ -target:library -out:"$wscratch/XQRaidApi.dll" \
       "$tree/share/xqraidapi/csharp/XQRaidApi.cs" >"$wscratch/mcs.log" 2>&1; then
    ok "the Windows zip's C# binding compiles"
  else
    cat "$wscratch/mcs.log" 2>/dev/null; fail windows-csharp "the Windows zip's C# binding does not compile (or mcs is missing)"
  fi

  # A C program built with mingw-w64 against the zip alone, run under wine beside the zip's DLL.
  wine=$(command -v wine64 || true)
  [ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; }
  [ -n "$wine" ] || wine=$(command -v wine || true)
  run=$wscratch/run && mkdir -p "$run"
  if x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -Werror -pedantic -I "$tree/include" \
       -c tests/consumer/simulated_discovery.c -o "$wscratch/simulated_discovery.o" &&
     x86_64-w64-mingw32-g++-posix "$wscratch/simulated_discovery.o" -o "$run/simulated_discovery.exe" \
       "$tree/lib/libxqsim.a" "$tree/lib/libXQRAIDAPI.dll.a" -static -static-libgcc -static-libstdc++ &&
     extract_example "$wscratch/list_controllers.c" &&
     x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -Werror -pedantic -I "$tree/include" \
       "$wscratch/list_controllers.c" -o "$run/list_controllers.exe" "$tree/lib/libXQRAIDAPI.dll.a"; then
    cp "$tree/bin/XQRAIDAPI.dll" "$run/"
    if [ -z "$wine" ]; then
      fail wine "wine is missing (bash scripts/deps.sh --windows)"
    else
      export WINEPREFIX="$(cd "$windows_build" && pwd)/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
      "$wine" wineboot --init >/dev/null 2>&1 || true
      if output=$(cd "$run" && "$wine" simulated_discovery.exe 2>&1); then
        ok "Windows consumer under wine: $(tail -1 <<<"$output" | tr -d '\r')"
      else
        echo "$output"; fail wine-consumer "the consumer program under wine"
      fi
      if command -v wineserver >/dev/null; then wineserver -w 2>/dev/null || true; fi
    fi
  else
    fail windows-consumer "a C program does not build against the zip"
  fi
fi

[ ${#failures[@]} -eq 0 ] || echo "failed: ${failures[*]}"
echo "packages: $passed passed, ${#failures[@]} failed"
[ ${#failures[@]} -eq 0 ]
