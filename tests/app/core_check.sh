#!/usr/bin/env bash
# The host core through the real binary in preview mode: the settings file
# byte for byte, the settings and dispatcher texts, names not in the table, the
# network probe, the log files and their size rule, an asynchronous command
# that does not hold up the others, and the failures that end start-up.
. "$(dirname "$0")/../host/lib.sh"
binary=$(realpath "$1")
chmod 755 "$scratch"  # the store's server runs as an account of its own
work=$scratch/work
mkdir -p "$work"
app_log=$BR_APP_DIR/logs/Brindlemar-Desktop.log
shell_log=$XDG_DATA_HOME/com.brindlemar.desktop/logs/Brindlemar-Desktop.log

start() { start_preview "$work"; }  # runs the host from $work
stop() {
  kill -TERM "$host_pid"
  wait "$host_pid"
  check "SIGTERM ends the host with exit 0" 0 "$?"
  host_pid=
}
post() { curl -s -X POST -H 'Content-Type: application/json' -H "$auth" -d "${2:-{\}}" "$base/$1"; }
result() { post "$@" | sed 's/^{"result":\(.*\)}$/\1/'; }  # as written (jq would turn 1.0 into 1)
error() { post "$@" | jq -r .error; }
# The reply's members that the damaged-file table looks at, as the host wrote them.
pick() { grep -o '"\(dice_style\|sound_enabled\|ui_scale\)":[^,}]*' | paste -sd, -; }
has_line() { grep -qF -- "$2" "$1" && echo yes || echo no; }

defaults='{"use_dev_engine_file":true,"engines_dir":null,"sound_enabled":true,"muted_sounds":[],"ui_scale":1.0,"dice_style":"Numbers","show_move_arrows":true,"home_direction":"right","bindings":null}'

# An engine that never answers, for a request that waits.
cat >"$work/engines.local.json" <<'JSON'
{"engines": [{"id": "silent", "name": "Silent", "command": "/bin/sh", "args": ["-c", "cat >/dev/null"]}]}
JSON

# --- first start: a fresh app directory, log files already well filled ------
mkdir -p "$(dirname "$app_log")" "$(dirname "$shell_log")"
head -c 38000 /dev/zero | tr '\0' p >"$app_log"
head -c 40000 /dev/zero | tr '\0' p >"$shell_log"
start
# The build's own commit (the host checks compare it with the tree's HEAD);
# here the start-up line, both files and build_info must carry the same.
commit=$(grep -o '\[brindlemar_desktop_lib\]\[INFO\] Brindlemar Desktop 0\.1\.31 ([0-9a-f]\{7\})$' "$scratch/out" |
  grep -o '[0-9a-f]\{7\}' | head -1)
check "the start-up line carries the build text" 7 "${#commit}"
startup="[brindlemar_desktop_lib][INFO] Brindlemar Desktop 0.1.31 ($commit)"
check "a log under the limit is appended to" "$(head -c 38000 /dev/zero | tr '\0' p)" "$(head -c 38000 "$app_log")"
check "the start-up line follows" yes "$(head -c 38500 "$app_log" | tail -c 500 | has_line /dev/stdin "$startup")"
check "a full log is begun afresh" no "$(head -c 1 "$shell_log" | grep -q p && echo yes || echo no)"
check "the start-up line in the shell's log" yes "$(has_line "$shell_log" "$startup")"
check "the start-up line on standard output" yes "$(has_line "$scratch/out" "$startup")"

check "a rejected direction" '"Left" is not a play direction (right, left)' "$(error set_home_direction '{"home":"Left"}')"
check "a scale given as text" 'invalid args `scale` for command `set_ui_scale`: invalid type: string "1.5", expected f32' \
  "$(error set_ui_scale '{"scale":"1.5"}')"
check "app_settings on no file" "$defaults" "$(result app_settings)"
check "no file written so far" no "$([ -e "$BR_APP_DIR/settings.json" ] && echo yes || echo no)"

check "set_sound_enabled answers the record" "$defaults" "$(result set_sound_enabled '{"enabled":true}')"
printf '{\n  "use_dev_engine_file": true,\n  "engines_dir": null,\n  "sound_enabled": true,\n  "muted_sounds": [],\n  "ui_scale": 1.0,\n  "dice_style": "Numbers",\n  "show_move_arrows": true,\n  "home_direction": "right",\n  "bindings": null\n}' >"$scratch/expected.json"
check "settings.json byte for byte" same "$(cmp -s "$scratch/expected.json" "$BR_APP_DIR/settings.json" && echo same || echo differs)"

for pair in 1.1:1.1 0.5:0.8 2.5:2.0 1:1.0; do
  result set_ui_scale "{\"scale\":${pair%%:*}}" >/dev/null
  check "ui_scale ${pair%%:*} is stored as ${pair##*:}" yes "$(has_line "$BR_APP_DIR/settings.json" "\"ui_scale\": ${pair##*:},")"
done

# Damaged or odd files: the reply, and whether an error record was written.
bom=$'\xEF\xBB\xBF'
while IFS='|' read -r name bytes reply record; do
  printf '%b' "$bytes" >"$BR_APP_DIR/settings.json"
  before=$(wc -l <"$app_log")
  check "$name: reply" "$reply" "$(post app_settings | pick)"
  got=$(tail -n +"$((before + 1))" "$app_log" | grep -F '[ERROR] settings: ' | sed "s|.*\] settings: ||; s|$BR_APP_DIR/settings.json||" || true)
  check "$name: error record" "$record" "$got"
done <<ROWS
two byte-order marks|$bom$bom{"dice_style":"Pips"}|"sound_enabled":true,"ui_scale":1.0,"dice_style":"Pips"|
byte-order marks only|$bom$bom|"sound_enabled":true,"ui_scale":1.0,"dice_style":"Numbers"| is invalid: EOF while parsing a value at line 1 column 0
null where a boolean belongs|{"dice_style":"Pips","sound_enabled":null}|"sound_enabled":true,"ui_scale":1.0,"dice_style":"Numbers"| is invalid: invalid type: null, expected a boolean at line 1 column 41
a field given twice|{"dice_style":"Pips",\n"dice_style":"Pips"}|"sound_enabled":true,"ui_scale":1.0,"dice_style":"Numbers"| is invalid: duplicate field \`dice_style\` at line 2 column 13
trailing text|{"ui_scale":2} x|"sound_enabled":true,"ui_scale":1.0,"dice_style":"Numbers"| is invalid: trailing characters at line 1 column 16
invalid UTF-8|{"dice_style":"\xff"}|"sound_enabled":true,"ui_scale":1.0,"dice_style":"Numbers"|cannot read : stream did not contain valid UTF-8
nullable fields given null|{"engines_dir":null,"bindings":null,"ui_scale":3}|"sound_enabled":true,"ui_scale":3.0,"dice_style":"Numbers"|
ROWS

printf '{"ui_scale":1e39,"dice_style":"Pips"}' >"$BR_APP_DIR/settings.json"
result set_move_arrows '{"show":false}' >/dev/null
check "a huge scale is written as 1.0" yes "$(has_line "$BR_APP_DIR/settings.json" '"ui_scale": 1.0,')"
check "and the next load keeps the file" '"Pips"' "$(result app_settings | jq -c .dice_style)"

# Names the table does not hold are not found; the table itself and the
# routing of each of its names are checked by the command tests.
check "a name in other case" '{"error":"Command Build_info not found"}' "$(post Build_info)"
check "a name with a trailing blank" 'Command build_info  not found' "$(error 'build_info%20')"
check "a missing argument" 'invalid args `doc` for command `save_match`: command save_match missing required key doc' \
  "$(error save_match)"
check "a missing argument of an async command" \
  'invalid args `id` for command `install_engine`: command install_engine missing required key id' "$(error install_engine)"
check "host_platform" '"linux"' "$(result host_platform)"
check "peer_send without a player" 'there is no player connected' "$(error peer_send '{"line":"x"}')"
check "account_state" null "$(result account_state)"

# The network probe, against this very server and some addresses it must refuse.
check "net_probe of a 404" '"ok: 404 Not Found"' "$(result net_probe "{\"url\":\"$base/no-such-page\"}")"
for url in file:///etc/passwd ftp://127.0.0.1/ 'not a url'; do
  check "net_probe $url" 'err: ' "$(result net_probe "{\"url\":\"$url\"}" | jq -r . | cut -c1-5)"
done
check "net_probe of a number" 'invalid args `url` for command `net_probe`: invalid type: integer `5`, expected a string' \
  "$(error net_probe '{"url":5}')"

# The page's log records.
result 'plugin:log|log' '{"level":4,"message":"the page warns"}' >/dev/null
result 'plugin:log|log' '{"level":5,"message":"the page fails","location":"app/main.ts:3"}' >/dev/null
result 'plugin:log|log' '{"level":2,"message":"the page debugs"}' >/dev/null
for f in "$app_log" "$shell_log" "$scratch/out"; do
  check "page warning in $f" yes "$(has_line "$f" '[webview][WARN] the page warns')"
  check "page error in $f" yes "$(has_line "$f" '[webview:app/main.ts:3][ERROR] the page fails')"
  check "page debug record dropped in $f" no "$(has_line "$f" 'the page debugs')"
done

# An engine request that waits does not hold up a synchronous command.
# The request is under way once its engine runs; the silent engine never
# answers, so a build_info that waited for it would never come back.
silent_engine() {
  for p in $(ps -o pid= --ppid "$host_pid"); do
    case $(ps -o args= -p "$p") in *"cat >/dev/null"*) echo "$p" ;; esac
  done
}
post engine_request '{"engineId":"silent","method":"describe"}' >"$scratch/slow" &
slow=$!
silent_engine_runs() { [ -n "$(silent_engine)" ]; }
until_deadline 60 silent_engine_runs
check "the silent engine runs" yes "$(silent_engine_runs && echo yes || echo no)"
info=$(curl -s --max-time 60 -X POST -H 'Content-Type: application/json' -H "$auth" -d '{}' "$base/build_info")
check "build_info answers meanwhile" "{\"result\":{\"version\":\"0.1.31\",\"commit\":\"$commit\"}}" "$info"
check "the engine request is still waiting" yes "$(kill -0 "$slow" 2>/dev/null && echo yes || echo no)"
# Ending the silent engine ends the request, which the host must answer
# before it can stop.
for p in $(silent_engine); do kill "$p"; done
request_ended() { ! kill -0 "$slow" 2>/dev/null; }
until_deadline 60 request_ended
check "the request ends once its engine is gone" yes "$(request_ended && echo yes || echo no)"
kill "$slow" 2>/dev/null
wait "$slow"
check "the request ends with an error once its engine is gone" yes "$(grep -q '"error"' "$scratch/slow" && echo yes || echo no)"
stop

# --- legacy data is moved before anything reads it ----------------------------
export BR_APP_DIR=$scratch/app2
legacy=$XDG_CONFIG_HOME/com.brindlemar.desktop
mkdir -p "$legacy"
printf '{"use_dev_engine_file":false}' >"$legacy/settings.json"
start
log2=$BR_APP_DIR/logs/Brindlemar-Desktop.log
moved=$(grep -n -F "[INFO] moved settings.json into $BR_APP_DIR" "$log2" | cut -d: -f1)
first=$(grep -n -F "$startup" "$log2" | cut -d: -f1)
check "the move is logged before the start-up line" yes "$([ -n "$moved" ] && [ "$moved" -lt "$first" ] && echo yes || echo no)"
check "the engine runner read the moved settings" '{"devFilePresent":true,"useDevFile":false,"active":"installed"}' \
  "$(result engine_source)"
stop

# --- start-up failures ---------------------------------------------------------
touch "$scratch/file"
BR_APP_DIR=$scratch/file/x "$binary" --preview --port 0 >"$scratch/out" 2>"$scratch/err"
check "an unusable app directory ends start-up with 101" 101 "$?"
check "no directory for the log file" yes "$(has_line "$scratch/err" "no directory for the log file: cannot create $scratch/file/x: Not a directory (os error 20)")"
check "the shell's message" yes "$(has_line "$scratch/err" "Failed to setup app: error encountered during setup hook: cannot create $scratch/file/x: ")"

mkdir -p "$scratch/app3"
touch "$scratch/app3/store"
BR_APP_DIR=$scratch/app3 "$binary" --preview --port 0 >"$scratch/out" 2>"$scratch/err"
check "an unusable store ends start-up with 101" 101 "$?"
check "the store failure is logged" yes "$(has_line "$scratch/app3/logs/Brindlemar-Desktop.log" "[brindlemar_desktop_lib][ERROR] the local store is unavailable: ")"

# Logging unavailable: start-up goes on without it.
export BR_APP_DIR=$scratch/app4 XDG_DATA_HOME=$scratch/data-file
touch "$XDG_DATA_HOME"
start
check "logging unavailable is said on the error output" yes "$(has_line "$scratch/err" "logging to file is unavailable: ")"
check "commands still work" '"linux"' "$(result host_platform)"
check "nothing logged" no "$([ -e "$BR_APP_DIR/logs/Brindlemar-Desktop.log" ] && [ -s "$BR_APP_DIR/logs/Brindlemar-Desktop.log" ] && echo yes || echo no)"
stop
finish
