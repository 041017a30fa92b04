#!/usr/bin/env bash
# Preview mode through the real binary: the page, the bridge, the guards
# that keep other web pages and local callers without the run's token from
# driving the host, and the limits on what a caller may send.
. "$(dirname "$0")/lib.sh"
binary=$1

"$binary" --preview --port 0 >"$scratch/out" 2>"$scratch/err" &
host_pid=$!
for _ in $(seq 1 200); do grep -q "preview at" "$scratch/out" 2>/dev/null && break; sleep 0.05; done
base=$(grep -o 'http://127.0.0.1:[0-9]*' "$scratch/out" | head -1)
port=${base##*:}
[ -n "$port" ] || { echo "the host did not start"; cat "$scratch/err"; exit 1; }

post() { curl -s -X POST -H 'Content-Type: application/json' -H "$auth" -d "${2:-{\}}" "$base/$1"; }
status() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
# A command posted with the given extra curl options; prints the status and the body.
send() { curl -s -w ' %{http_code}' -X POST -H 'Content-Type: application/json' "$@" "$base/build_info"; }
alive() { kill -0 "$host_pid" 2>/dev/null && echo "$host_pid"; }

check "the address carries the token" "$base/?token=$BR_PREVIEW_TOKEN" \
  "$(grep -o 'http://127.0.0.1:[0-9]*/?token=[A-Za-z0-9_-]*' "$scratch/out")"
refused='{"error":"the preview token is missing or wrong"} 401'
check "a command without the token is refused" "$refused" "$(send -d '{}')"
check "a command with a wrong token is refused" "$refused" "$(send -H 'Authorization: Bearer wrong' -d '{}')"
check "a token one character short is refused" "$refused" \
  "$(send -H "Authorization: Bearer ${BR_PREVIEW_TOKEN%?}" -d '{}')"
check "the token in the query does not do for a command" "$refused" \
  "$(curl -s -w ' %{http_code}' -X POST -H 'Content-Type: application/json' -d '{}' \
     "$base/build_info?token=$BR_PREVIEW_TOKEN")"
check "the event stream without the token is refused" 401 "$(status "$base/events")"
check "the event stream with a wrong token is refused" 401 "$(status "$base/events?token=wrong")"
check "the event stream with the token is served" "HTTP/1.1 200 OK" \
  "$(curl -s -N -i "$base/events?token=$BR_PREVIEW_TOKEN" | head -1 | tr -d '\r')"

check "build_info" "{\"result\":{\"version\":\"0.1.31\",\"commit\":\"$(expected_commit)\"}}" "$(post build_info)"
check "unknown command" '{"error":"Command Build_info not found"}' "$(post Build_info)"
check "refused plugin command" '{"error":"Command plugin:window|set_title not allowed by ACL"}' \
  "$(post 'plugin:window|set_title')"
check "text/plain refused" 415 "$(status -X POST -H "$auth" -H 'Content-Type: text/plain' -d '{}' "$base/build_info")"
check "no content type refused" 415 "$(status -X POST -H "$auth" -d '{}' "$base/build_info")"
check "foreign Host refused" 403 "$(status -H 'Host: evil.test' "$base/")"
check "foreign Host refused on POST" 403 \
  "$(status -X POST -H 'Host: evil.test:'"$port" -H 'Content-Type: application/json' -d '{}' "$base/build_info")"
check "foreign Origin refused" 403 \
  "$(status -X POST -H 'Origin: http://evil.test' -H 'Content-Type: application/json' -d '{}' "$base/build_info")"
check "own Origin accepted" 200 \
  "$(status -X POST -H "Origin: $base" -H "$auth" -H 'Content-Type: application/json' -d '{}' "$base/build_info")"
check "page served" 200 "$(status "$base/")"
check "lookup is case-sensitive" 404 "$(status "$base/INDEX.html")"
check "no CORS headers" "" "$(curl -s -D - -o /dev/null -H 'Origin: '"$base" "$base/" | grep -i '^access-control' || true)"
check "bound to loopback only" "127.0.0.1:$port" "$(ss -ltnH "sport = :$port" | awk '{print $4}' | sort -u)"

# The page's files go out as the table stores them when Brotli is accepted,
# decompressed otherwise, and never compressed again.
script=$(curl -s "$base/" | grep -o '/assets/[^"]*\.js' | head -1)
curl -s -H 'Accept-Encoding: gzip' -D "$scratch/plain.h" -o "$scratch/plain" "$base$script"
curl -s --compressed -H 'Accept-Encoding: br' -D "$scratch/br.h" -o "$scratch/br" "$base$script"
check "the script with br accepted decodes to the same bytes" yes \
  "$([ -s "$scratch/plain" ] && cmp -s "$scratch/plain" "$scratch/br" && echo yes)"
check "the script with br accepted is sent as Brotli, once" "content-encoding: br" \
  "$(grep -i '^content-encoding' "$scratch/br.h" | tr -d '\r' | tr A-Z a-z | paste -sd,)"
check "the script without br is sent uncompressed" "" "$(grep -i '^content-encoding' "$scratch/plain.h" || true)"
check "br refused with q=0 is sent uncompressed" "" \
  "$(curl -s -D - -o /dev/null -H 'Accept-Encoding: br;q=0, gzip' "$base$script" | grep -i '^content-encoding' || true)"
check "the response varies with Accept-Encoding" "vary: accept-encoding" \
  "$(grep -i '^vary' "$scratch/br.h" | tr -d '\r' | tr A-Z a-z)"
check "a reply to a command is not compressed" "" \
  "$(curl -s -D - -o /dev/null -X POST -H 'Content-Type: application/json' -H "$auth" -H 'Accept-Encoding: br, gzip' \
     -d '{}' "$base/app_settings" | grep -i '^content-encoding' || true)"

# The screens' scripts, which the page's script imports when a screen is
# first opened, go out as JavaScript; every file named after its content may
# be kept by the browser, and the page that names them is read afresh.
header() { curl -s -D - -o /dev/null "$base$1" | grep -i "^$2:" | cut -d' ' -f2- | tr -d '\r'; }
chunks=$(curl -s "$base$script" | grep -o '\./[A-Za-z0-9_-]*\.js' | sort -u | sed 's#^\./#/assets/#')
check "the page's script imports the screens' scripts" yes "$([ "$(wc -l <<<"$chunks")" -ge 5 ] && echo yes)"
for path in $script $chunks; do
  check "$path is JavaScript" "text/javascript" "$(header "$path" content-type)"
  check "$path may be kept" "public, max-age=31536000, immutable" "$(header "$path" cache-control)"
done
check "the page is read afresh" "no-store" "$(header / cache-control)"
check "the sample match is read afresh" "no-store" "$(header /sample.mat cache-control)"

# Hostile bodies get their clear errors, and the same host goes on serving.
printf '%*s' 130000 '' | tr ' ' '[' >"$scratch/deep"
check "a deeply nested body is refused" '{"error":"the request body nests deeper than 128 levels"} 400' \
  "$(send -H "$auth" --data-binary @"$scratch/deep")"
printf '[%.0s' $(seq 128) >"$scratch/edge"; printf ']%.0s' $(seq 128) >>"$scratch/edge"
check "128 levels are read" '{"result":{"version"' "$(send -H "$auth" --data-binary @"$scratch/edge" | cut -c1-20)"
head -c $((65 << 20)) /dev/zero >"$scratch/big"
too_large='{"error":"the request body is larger than 64 MiB"} 413'
check "an oversize body is refused" "$too_large" "$(send -H "$auth" --data-binary @"$scratch/big")"
# A chunked body is only known to be too large once 64 MiB of it were read;
# on a busy machine that can take longer than the whole request may, and then
# the request's deadline is the right refusal.
chunked=$(curl -s -w ' %{http_code} %{time_total}' -X POST -H 'Content-Type: application/json' -H "$auth" \
  -H 'Transfer-Encoding: chunked' --data-binary @"$scratch/big" "$base/build_info")
took=${chunked##* }
chunked=${chunked% *}
if [[ $chunked == '{"error":"the request did not arrive in time"} 408' ]] &&
  awk -v t="$took" 'BEGIN { exit !(t >= 10) }'; then
  chunked=$too_large
fi
check "an oversize chunked body is refused" "$too_large" "$chunked"

# The edges of HTTP itself: each refusal is a JSON error, like every other
# answer. Each row: name, expected "body status", then curl's arguments, or
# "raw" and the request as printf writes it (curl sends one Host at most).
long_path=/$(printf 'a%.0s' $(seq 9000))
# raw REQUEST: sends the request on a fresh connection, prints "body status".
raw() {
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  # shellcheck disable=SC2059
  printf "$1" >&3
  local reply
  reply=$(timeout 30 cat <&3)
  exec 3<&-
  echo "${reply#*$'\r\n\r\n'} $(head -1 <<<"$reply" | awk '{print $2}')"
}
two_hosts='{"error":"the request has more than one Host header"} 400'
edges=(
  "two Host headers|$two_hosts|raw|GET / HTTP/1.1\r\nHost: 127.0.0.1:$port\r\nHost: evil.test\r\n\r\n"
  "two Host headers on a command|$two_hosts|raw|POST /build_info HTTP/1.1\r\nHost: 127.0.0.1:$port\r\nHost: 127.0.0.1:$port\r\n$auth\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"
  "no such page|{\"error\":\"not found\"} 404|$base/no-such-file.js"
  "a command address with two parts|{\"error\":\"not found\"} 404|-X|POST|-H|$auth|-H|Content-Type: application/json|-d|{}|$base/build_info/more"
  "an address past the line limit|{\"error\":\"the request line is longer than 8192 bytes\"} 414|$base$long_path"
  "a command name that is not UTF-8|{\"error\":\"Command $(printf '\uFFFD') not found\"} 200|-X|POST|-H|$auth|-H|Content-Type: application/json|-d|{}|$base/%FF"
)
for row in "${edges[@]}"; do
  IFS='|' read -r -a fields <<<"$row"
  if [ "${fields[2]}" = raw ]; then
    check "${fields[0]}" "${fields[1]}" "$(raw "${fields[3]}")"
  else
    check "${fields[0]}" "${fields[1]}" "$(curl -s -w ' %{http_code}' "${fields[@]:2}")"
  fi
done
check "the host lives on after hostile bodies" "$host_pid" "$(alive)"
check "build_info after hostile bodies" "{\"result\":{\"version\":\"0.1.31\",\"commit\":\"$(expected_commit)\"}}" \
  "$(post build_info)"

# A second host on the same port stops with its message; the first goes on.
"$binary" --preview --port "$port" >"$scratch/out2" 2>"$scratch/err2"
check "a second host on the same port ends with 101" 101 "$?"
check "a second host on the same port says why" "Failed to setup app: the preview port $port is in use" \
  "$(cat "$scratch/err2")"
check "the first host still answers" 200 "$(status -X POST -H 'Content-Type: application/json' -H "$auth" -d '{}' \
  "$base/build_info")"

kill -TERM "$host_pid"
wait "$host_pid"
check "SIGTERM ends preview mode with exit 0" 0 "$?"
host_pid=
finish
