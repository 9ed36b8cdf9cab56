#!/usr/bin/env bash
# Builds VARO, builds a sample board in demo/, posts a personalised letter to
# every user of security level 20 in conference 1, and lists what was posted.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

say() { printf '== %s\n' "$*"; }

say "configuring the build in build/ (cmake)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
say "compiling varo, varo-sampleboard, varo-list and varo-preview (about a quarter of a minute the first time)"
# One short line per source file compiled or program linked; the compiler's
# whole output goes to build/demo-build.log.
if ! cmake --build build -j"$(nproc)" --target varo varo-sampleboard varo-list varo-preview 2>&1 |
    tee build/demo-build.log |
    sed -nu -E 's|^\[ *([0-9]+)%\] Building CXX object .*/src/(.*)\.o$|   [\1%] compiling src/\2|p; s|^\[ *([0-9]+)%\] Linking CXX executable (.*)$|   [\1%] linking \2|p'; then
  echo "the build failed; its output is in build/demo-build.log" >&2
  exit 1
fi
say "built"

say "writing a sample board in demo/bbs (varo-sampleboard)"
rm -rf demo
mkdir -p demo/start
build/varo-sampleboard demo/bbs

say "writing demo/start/VARO.CFG and the letter demo/start/letter.txt"
cd demo/start
printf '[FAMILY=2.00]\r\n[TRIBBS_PATH=%s/demo/bbs]\r\n[NODE_NUMBER=1]\r\n[VIDEO_MODE=DIRECT]\r\n[LOG_MODE=ON]\r\n[DONT_ADD_REG=]\r\n' "$root" > VARO.CFG
printf '%s\r\n' \
  'Dear @FIRST@,' \
  '' \
  'Welcome back to @BOARDNAME@! Our records show @CALLS@ calls from you,' \
  'the last one on @LASTDATEON@ at @LASTTIMEON@, and your city as @CITY@.' \
  'You are one of @TOTALUSERS@ users; your security level is @SECURITY@.' \
  '' \
  'See you online,' \
  'The Sysop' > letter.txt

echo
echo "== varo /F=The_Sysop /L=20 /S=Welcome_back 0 1 letter.txt"
"$root/build/varo" /F=The_Sysop /L=20 /S=Welcome_back 0 1 letter.txt
echo "== varo.log"
tr -d '\r' < varo.log
echo "== varo-list demo/bbs 1"
"$root/build/varo-list" "$root/demo/bbs" 1
