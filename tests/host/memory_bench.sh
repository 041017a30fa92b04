#!/usr/bin/env bash
# Memory in the window: the proportional set size (PSS) of the host, the
# WebKit processes it started and the database server's processes, summed.
# First at the home screen; then, in a second run whose engine list names the
# test engine, at the home screen again, once a 1000-turn match is graded
# with "Analyze match" on the review screen, and after going back home, once
# the figure has settled. The engine processes are listed apart and not
# counted. A measurement, not a test: it prints the figures and never fails on
# a number. Usage: memory_bench.sh BINARY
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"; fi
. "$(dirname "$0")/lib.sh"
binary=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

descendants() { local p; for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done; }
pss_kib() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
is_engine() { [ "$(cat "/proc/$1/comm" 2>/dev/null)" = bep-test-engine ]; }
# Sets total (KiB) to the sum over the host and its processes but the engines;
# with "show", lists each process.
measure() {
  local pid kib line
  total=0
  for pid in "$host_pid" $(descendants "$host_pid"); do
    kib=$(pss_kib "$pid")
    line=$(printf '%8.1f MiB  %s' "$(bc -l <<<"$kib / 1024")" "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-70)")
    if is_engine "$pid"; then
      [ "${1:-}" = show ] && echo "$line  (engine, not counted)"
    else
      total=$((total + kib))
      [ "${1:-}" = show ] && echo "$line"
    fi
  done
  return 0
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

NO_AT_BRIDGE=1 "$binary" >"$scratch/out" 2>"$scratch/err" &
host_pid=$!
until_deadline 90 has_window || { echo "no window appeared"; cat "$scratch/err"; exit 1; }
# The home screen: the page has talked to the host and a drawn frame is on screen.
has_page_line() { grep -aq '\[br\] Brindlemar Desktop' "$scratch/err"; }
until_deadline 90 has_page_line || { echo "the page never talked to the host"; exit 1; }
until_deadline 90 drawn "$scratch/shot.png" || { echo "no drawn frame"; exit 1; }
measure show
home=$total
printf '%8.1f MiB  in all (target 250 MiB)\n' "$(mib "$home")"
kill -TERM "$host_pid"
wait "$host_pid"
host_pid=

# The second run: the host in a working folder whose engine list names the
# test engine, and a check script that grades a 1000-turn match when told.
engine=$(cd "$(dirname "$binary")" && for p in ../../bin/bep-test-engine ../bin/bep-test-engine; do
  [ -x "$p" ] && { realpath "$p"; break; }
done)
[ -n "$engine" ] || { echo "no bep-test-engine beside $binary"; exit 1; }
mkdir -p "$scratch/work"
printf '{"engines":[{"id":"test","name":"Test","command":"%s","args":["--family","gnubg"],"instances":4}]}\n' \
  "$engine" >"$scratch/work/engines.local.json"
{
  node "$here/long_match.mjs" 40 23
  cat "$here/analyse_match.js"
} >"$scratch/analyse.js"
rm -f "$scratch/out" "$scratch/err"
(cd "$scratch/work" && NO_AT_BRIDGE=1 exec "$binary" --check-script "$scratch/analyse.js" >"$scratch/out" 2>"$scratch/err") &
host_pid=$!
win=
until_deadline 90 has_window || { echo "no window appeared"; cat "$scratch/err"; exit 1; }
check_line() { grep -a -h -o "\[check\] $1.*" "$scratch/err" "$scratch/out" | head -1; }
reached() { [ -n "$(check_line "$1")$(check_line failed)" ]; }
stop_if_failed() { [ -z "$(check_line failed)" ] || { check_line failed; exit 1; }; }
until_deadline 90 reached home || { echo "the page never reached the home screen"; exit 1; }
stop_if_failed
echo "at home before the grading:"
measure show
before=$total
# The page waits for F8 to start; a press that comes before the window has the focus is lost.
press_to_start() {
  xdotool windowfocus --sync "$win" key F8 2>/dev/null
  until_deadline 2 reached started
}
until_deadline 120 press_to_start || { echo "the grading never started"; exit 1; }
until_deadline 900 reached analysed || { echo "the grading never ended"; exit 1; }
stop_if_failed
echo "with the match graded:"
measure show
graded=$total
until_deadline 120 reached left || { echo "the page never went back home"; exit 1; }
stop_if_failed
# Some memory is given back only a while later (the page's collector runs on a
# timer, WebKit's pressure handler every few seconds): the figure is read each
# second until it has moved less than 1 MiB over 10 seconds, for 90 s at most.
measure
samples=("$total")
settled() {
  sleep 1
  measure
  samples+=("$total")
  local n=${#samples[@]}
  [ "$n" -gt 10 ] || return 1
  local d=$((samples[n - 1] - samples[n - 11]))
  [ "${d#-}" -lt 1024 ]
}
until_deadline 90 settled || true
echo "back at home, settled:"
measure show
after=$total
printf '%8.1f MiB  at home before the grading\n' "$(mib "$before")"
printf '%8.1f MiB  with the 1000-turn match graded on the review screen\n' "$(mib "$graded")"
printf '%8.1f MiB  back at home, settled (target %s MiB, within 20%% of before)\n' "$(mib "$after")" \
  "$(mib $((before * 12 / 10)))"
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
    anchor=$(mib "$gnubg_kib")
    printf '%8.1f MiB  anchor: gnubg in its GTK window\n' "$anchor"
  fi
  kill "$gnubg_pid" 2>/dev/null
  wait "$gnubg_pid" 2>/dev/null
fi
figure() {  # figure NAME MIB TARGET
  local ratio=null
  [ "$anchor" = null ] || ratio=$(awk -v a="$2" -v b="$anchor" 'BEGIN { printf "%.3f", a / b }')
  printf '{"name":"%s","value":%s,"unit":"MiB","anchor":%s,"ratio":%s,"target":%s}\n' "$1" "$2" "$anchor" "$ratio" "$3"
}
figure memory.home_window_pss "$(mib "$home")" 250
figure memory.home_after_analysis_window_pss "$(mib "$after")" "$(mib $((before * 12 / 10)))"
