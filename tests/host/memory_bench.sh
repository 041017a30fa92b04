#!/usr/bin/env bash
# Memory at the home screen in the window: the proportional set size (PSS)
# of the host, the WebKit processes it started and the database server's
# processes, summed. A measurement, not a test: it prints the figures and
# never fails on a number. Usage: memory_bench.sh BINARY
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"; fi
. "$(dirname "$0")/lib.sh"
binary=$1

NO_AT_BRIDGE=1 "$binary" >"$scratch/out" 2>"$scratch/err" &
host_pid=$!
until_deadline 90 has_window || { echo "no window appeared"; cat "$scratch/err"; exit 1; }
# The home screen: the page has talked to the host and a drawn frame is on screen.
has_page_line() { grep -aq '\[br\] Brindlemar Desktop' "$scratch/err"; }
until_deadline 90 has_page_line || { echo "the page never talked to the host"; exit 1; }
until_deadline 90 drawn "$scratch/shot.png" || { echo "no drawn frame"; exit 1; }

descendants() { local p; for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done; }
pss_kib() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
total=0
for pid in "$host_pid" $(descendants "$host_pid"); do
  kib=$(pss_kib "$pid")
  total=$((total + kib))
  printf '%8.1f MiB  %s\n' "$(bc -l <<<"$kib / 1024")" "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-70)"
done
printf '%8.1f MiB  in all (target 250 MiB)\n' "$(bc -l <<<"$total / 1024")"
kill -TERM "$host_pid"
wait "$host_pid"
host_pid=

# The anchor: gnubg's own GTK window on the same display, once it is mapped.
anchor=null
if [ -x /usr/games/gnubg ]; then
  HOME=$scratch /usr/games/gnubg -q >/dev/null 2>&1 </dev/null &
  gnubg_pid=$!
  gnubg_window() { xdotool search --onlyvisible --pid "$gnubg_pid" >/dev/null 2>&1; }
  if until_deadline 60 gnubg_window; then
    gnubg_kib=0
    for pid in "$gnubg_pid" $(descendants "$gnubg_pid"); do gnubg_kib=$((gnubg_kib + $(pss_kib "$pid"))); done
    anchor=$(awk -v k="$gnubg_kib" 'BEGIN { printf "%.1f", k / 1024 }')
    printf '%8.1f MiB  anchor: gnubg in its GTK window\n' "$anchor"
  fi
  kill "$gnubg_pid" 2>/dev/null
  wait "$gnubg_pid" 2>/dev/null
fi
ours=$(awk -v k="$total" 'BEGIN { printf "%.1f", k / 1024 }')
ratio=null
[ "$anchor" = null ] || ratio=$(awk -v a="$ours" -v b="$anchor" 'BEGIN { printf "%.3f", a / b }')
printf '{"name":"memory.home_window_pss","value":%s,"unit":"MiB","anchor":%s,"ratio":%s,"target":250}\n' \
  "$ours" "$anchor" "$ratio"
