#!/usr/bin/env bash
# An install through the real host in preview mode: the catalogue and a zip
# of the test engine served on 127.0.0.1, the engine installed, listed,
# answering, then removed.
. "$(dirname "$0")/../host/lib.sh"
binary=$1
engine=$2

mkdir -p "$scratch/www" "$scratch/work"
python3 - "$engine" "$scratch/www/bep.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    z.write(sys.argv[1], "bin/engine")
PY
sha=$(sha256sum "$scratch/www/bep.zip" | cut -d' ' -f1)
size=$(stat -c %s "$scratch/www/bep.zip")
(cd "$scratch/www" && exec python3 -u -m http.server --bind 127.0.0.1 0 >"$scratch/www.out" 2>&1) &
www_pid=$!
trap 'kill $www_pid 2>/dev/null; cleanup' EXIT
until_deadline 60 grep -qs "port" "$scratch/www.out"
www="http://127.0.0.1:$(grep -o 'port [0-9]*' "$scratch/www.out" | head -1 | cut -d' ' -f2)"
cat >"$scratch/www/catalogue.json" <<JSON
{"schemaVersion":1,"engines":[{"id":"bep","name":"Test engine","description":"d","licence":"GPL-3.0",
 "sourceUrl":"$www/src","releases":[{"version":"1.0.0","platform":"linux-x86_64","url":"$www/bep.zip",
 "sha256":"$sha","sizeBytes":$size,"command":"bin/engine"}]}]}
JSON
export BR_ENGINE_CATALOGUE_URL="$www/catalogue.json" NO_PROXY=127.0.0.1
start_preview "$scratch/work"
post() { curl -s -m 120 -X POST -H 'Content-Type: application/json' -H "$auth" -d "${2:-{\}}" "$base/$1"; }

check "catalogue" '"not-installed"' "$(post fetch_engine_catalogue | jq -c '.result.engines[0].status')"
check "install" 'true' "$(post install_engine '{"id":"bep","version":"1.0.0"}' | jq -c '.result.usable')"
check "listed" '["bep"]' "$(post list_engines | jq -c '[.result[].id]')"
check "describe" '"bgvelm"' \
  "$(post engine_request '{"engineId":"bep","method":"describe"}' | grep -o '"family":"[a-z]*"' | head -1 | cut -d: -f2)"
check "current" '"current"' "$(post fetch_engine_catalogue | jq -c '.result.engines[0].status')"
check "remove" '{"result":null}' "$(post remove_engine '{"id":"bep","version":"1.0.0"}')"
check "gone" '[]' "$(post list_installed_engines | jq -c '.result')"

kill -TERM "$host_pid"
wait "$host_pid"
host_pid=
finish
