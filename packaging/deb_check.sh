#!/usr/bin/env bash
# The Debian package as CPack builds it: its files and its computed
# dependencies, then the package unpacked into a throwaway root, where the
# installed host starts in preview mode, runs its database server from the
# runtime installed beside it and answers build_info.
# Usage: deb_check.sh BUILD_DIR RUNTIME_DIR (the runtime's folder under the prefix)
. "$(dirname "$0")/../tests/host/lib.sh"
build=$1 runtime=$2
id=com.brindlemar.desktop
deb=$scratch/pkg/brindlemar-desktop_0.1.31_amd64.deb

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1
check "cpack builds the package" 0 "$?"
[ -f "$deb" ] || { echo "no package at $deb"; cat "$scratch/cpack.log"; finish; exit 1; }

# --- what the package holds ----------------------------------------------------
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
has_file() { grep -qxF "./usr/$1" <<<"$files" && echo yes || echo no; }
for f in bin/brindlemar-desktop share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
  share/icons/hicolor/scalable/apps/$id.svg "$runtime/bin/postgres" "$runtime/bin/initdb" \
  "$(dirname "$runtime")/brindlemar-window.so"; do
  check "the package holds $f" yes "$(has_file "$f")"
done
for size in 16 24 32 48 64 128 256; do
  check "the package holds the $size px icon" yes "$(has_file "share/icons/hicolor/${size}x$size/apps/$id.png")"
done
check "the package holds no test engine" "" "$(grep 'bep-test' <<<"$files")"
check "every file lies under /usr" "" "$(grep -v '^\./$\|^\./usr/' <<<"$files")"

field() { dpkg-deb -f "$deb" "$1"; }
check "package name" brindlemar-desktop "$(field Package)"
check "package version" 0.1.31 "$(field Version)"
check "package architecture" "$(dpkg --print-architecture)" "$(field Architecture)"
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u)
for lib in libc6 libstdc++6 libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libpq5 \
  libcpp-httplib0.11 libbrotli1 libssl3; do
  check "the computed dependencies name $lib" yes "$(grep -qxF "$lib" <<<"$depends" && echo yes || echo no)"
done
check "no build-only package among them" "" "$(grep -- '-dev$' <<<"$depends")"
# The runtime's own libraries come with the package, not from the system.
check "no package for the runtime's bundled libraries" "" "$(grep '^libicu\|^libxml2\|^libxslt' <<<"$depends")"

# --- unpacked and started --------------------------------------------------------
root=$scratch/root
dpkg -x "$deb" "$root"
check "dpkg -x unpacks the package" 0 "$?"
binary=$root/usr/bin/brindlemar-desktop
# The user's folders only: no app directory, runtime or engine file named.
unset BR_APP_DIR BR_PG_RUNTIME
mkdir -p "$scratch/work"
start_preview "$scratch/work"
check "the installed host answers build_info" '"0.1.31"' \
  "$(curl -s -m 60 -X POST -H 'Content-Type: application/json' -H "$auth" -d '{}' "$base/build_info" |
    jq .result.version)"
app=$XDG_DATA_HOME/Brindlemar/Desktop
server=$(head -1 "$app/store/pgdata/postmaster.pid" 2>/dev/null)
check "the database server runs from the installed runtime" "$root/usr/$runtime/bin/postgres" \
  "$(readlink "/proc/${server:-0}/exe" 2>/dev/null)"
check "the new store is a copy of the installed cluster template" 1 \
  "$(grep -c "local store: created from the cluster template at $root/usr/$(dirname "$runtime")/cluster-template$" \
    "$app/logs/Brindlemar-Desktop.log" 2>/dev/null)"
kill -TERM "$host_pid"
wait "$host_pid"
check "SIGTERM ends the installed host with exit 0" 0 "$?"
host_pid=
# Window mode with no display: the window module must load from where it was
# installed, so the host gets as far as asking GTK for a display.
window_err=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$binary" 2>&1 >/dev/null)
check "the installed host finds its window module" "" "$(grep 'cannot load the window' <<<"$window_err")"
finish
