#!/usr/bin/env bash
# Preview mode through the real binary: the page, the bridge, and the guards
# that keep other web pages from driving the host.
. "$(dirname "$0")/lib.sh"
binary=$1

"$binary" --preview --port 0 >"$scratch/out" 2>"$scratch/err" &
host_pid=$!
for _ in $(seq 1 200); do grep -q "preview at" "$scratch/out" 2>/dev/null && break; sleep 0.05; done
base=$(grep -o 'http://127.0.0.1:[0-9]*' "$scratch/out" | head -1)
port=${base##*:}
[ -n "$port" ] || { echo "the host did not start"; cat "$scratch/err"; exit 1; }

post() { curl -s -X POST -H 'Content-Type: application/json' -d "${2:-{\}}" "$base/$1"; }
status() { curl -s -o /dev/null -w '%{http_code}' "$@"; }

check "build_info" "{\"result\":{\"version\":\"0.1.31\",\"commit\":\"$(expected_commit)\"}}" "$(post build_info)"
check "unknown command" '{"error":"Command Build_info not found"}' "$(post Build_info)"
check "refused plugin command" '{"error":"Command plugin:window|set_title not allowed by ACL"}' \
  "$(post 'plugin:window|set_title')"
check "text/plain refused" 415 "$(status -X POST -H 'Content-Type: text/plain' -d '{}' "$base/build_info")"
check "no content type refused" 415 "$(status -X POST -d '{}' "$base/build_info")"
check "foreign Host refused" 403 "$(status -H 'Host: evil.test' "$base/")"
check "foreign Host refused on POST" 403 \
  "$(status -X POST -H 'Host: evil.test:'"$port" -H 'Content-Type: application/json' -d '{}' "$base/build_info")"
check "foreign Origin refused" 403 \
  "$(status -X POST -H 'Origin: http://evil.test' -H 'Content-Type: application/json' -d '{}' "$base/build_info")"
check "own Origin accepted" 200 \
  "$(status -X POST -H "Origin: $base" -H 'Content-Type: application/json' -d '{}' "$base/build_info")"
check "page served" 200 "$(status "$base/")"
check "lookup is case-sensitive" 404 "$(status "$base/INDEX.html")"
check "no CORS headers" "" "$(curl -s -D - -o /dev/null -H 'Origin: '"$base" "$base/" | grep -i '^access-control' || true)"
check "bound to loopback only" "" "$(ss -ltnH "sport = :$port" 2>/dev/null | grep -v '127.0.0.1' || true)"

kill -TERM "$host_pid"
wait "$host_pid"
check "SIGTERM ends preview mode with exit 0" 0 "$?"
host_pid=
finish
