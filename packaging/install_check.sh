#!/usr/bin/env bash
# The install tree as `cmake --install` lays it out under a throwaway root
# (DESTDIR): the host, its database runtime, the desktop entry, the metainfo
# and the icons, each checked by the tool a desktop reads it with.
# Usage: install_check.sh BUILD_DIR BINDIR RUNTIME_DIR DATADIR (the last three under the prefix)
set -u
build=$1 bindir=$2 runtime=$3 datadir=$4
id=com.brindlemar.desktop
. "$(dirname "$0")/../tests/host/lib.sh"
yes_no() { "$@" >/dev/null 2>&1 && echo yes || echo no; }

DESTDIR=$scratch/root cmake --install "$build" --prefix /usr >"$scratch/install.log" 2>&1
check "cmake --install succeeds" 0 "$?"
root=$scratch/root/usr
share=$root/$datadir

check "the host is installed and runs" yes "$(yes_no test -x "$root/$bindir/brindlemar-desktop")"
check "the test engine stays out" "" "$(find "$scratch/root" -name 'bep-test-engine*')"
check "the database runtime is installed" yes "$(yes_no test -x "$root/$runtime/bin/postgres")"
check "its libraries link where they are" "" \
  "$(ldd "$root/$runtime/bin/postgres" 2>&1 | grep 'not found')"
check "no static library is installed" "" "$(find "$root/$runtime" -name '*.a')"
template=$root/$(dirname "$runtime")/cluster-template
check "the store's cluster template is installed beside the runtime" yes \
  "$(yes_no test -f "$template/template.key" -a -f "$template/pgdata/PG_VERSION")"

entry=$share/applications/$id.desktop
desktop-file-validate "$entry" >"$scratch/entry.txt" 2>&1
check "desktop-file-validate passes the entry" "0" "$?"
[ ! -s "$scratch/entry.txt" ] || cat "$scratch/entry.txt"
field() { grep "^$1=" "$entry" | cut -d= -f2-; }
check "the entry's icon is the application id" "$id" "$(field Icon)"
check "the window class it names is the application id" "$id" "$(field StartupWMClass)"
check "the entry runs the installed host" yes "$(yes_no test -x "$root/$bindir/$(field Exec | cut -d' ' -f1)")"
check "the entry's categories" "Game;BoardGame;" "$(field Categories)"
check "the entry opens no files" "" "$(field MimeType)"

metainfo=$share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$scratch/metainfo.txt" 2>&1
check "appstreamcli validate passes the metainfo" 0 "$?"
grep -q '^✔' "$scratch/metainfo.txt" || cat "$scratch/metainfo.txt"
check "the metainfo's release is the build's version" 0.1.31 \
  "$(grep -o '<release version="[^"]*"' "$metainfo" | head -1 | cut -d'"' -f2)"

for size in 16 24 32 48 64 128 256; do
  png=$share/icons/hicolor/${size}x$size/apps/$id.png
  check "the $size px icon is a PNG of $size by $size" "PNG image data, $size x $size" \
    "$(file -b "$png" | cut -d, -f1-2)"
done
check "the scalable icon is the page's drawing" yes \
  "$(yes_no cmp "$share/icons/hicolor/scalable/apps/$id.svg" "$(dirname "$0")/../frontend/public/favicon.svg")"

finish
