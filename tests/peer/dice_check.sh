#!/bin/sh
# dice-check against records made here with the openssl command, and against
# each way of tampering with one. The maker is held to a known answer first:
# entropies 01..20 and 21..40, match m-1, roll 7.
set -u
check=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

S=quorvantel.mutual-roll.v1
M=m-1
sha() { printf '%s' "$1" | openssl dgst -sha256 -r | cut -d' ' -f1; }
# The two faces of a roll: HMAC-SHA256 under both entropies over
# "match:nonce:0", bytes of 252 and above skipped, each byte mod 6 plus 1.
faces() {
    printf '%s' "$M:$1:0" | openssl dgst -sha256 -mac HMAC -macopt "hexkey:$2$3" -binary | od -An -v -tu1 |
        awk '{ for (i = 1; i <= NF; i++) if ($i < 252 && n < 2) f[n++] = $i % 6 + 1 }
             END { if (n < 2) exit 1; printf "[%d,%d]", f[0], f[1] }'
}
entropy() { sha "entropy of seat $1 for roll $2"; } # a fixed one per seat and roll
roll() {                                            # nonce[, entropy of seat one, entropy of seat two]
    n=$1 e1=${2:-$(entropy one "$1")} e2=${3:-$(entropy two "$1")}
    printf '{"nonce":%s,"commitments":{"one":"%s","two":"%s"},"entropy":{"one":"%s","two":"%s"},"dice":%s}' \
        "$n" "$(sha "$S:$M:$n:one:$e1")" "$(sha "$S:$M:$n:two:$e2")" "$e1" "$e2" "$(faces "$n" "$e1" "$e2")"
}
record() { # the nonces of its rolls in order ("0 1 2"), then what follows 'rolls' (an unfinished roll, say)
    printf '{"scheme":"%s","commitmentHash":"SHA-256","rollHmac":"HMAC-SHA256","matchId":"%s","dicePerRoll":2,' "$S" "$M"
    printf '"rolls":['
    sep=
    match=$(printf '%s' "$M" | cksum | cut -d' ' -f1)
    for n in $1; do
        # Each roll is made once: openssl is started five times for one.
        [ -f "$dir/roll-$match-$n" ] || roll "$n" >"$dir/roll-$match-$n"
        printf '%s' "$sep" && cat "$dir/roll-$match-$n"
        sep=,
    done
    printf ']%s}\n' "${2:-}"
}

one=0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20
two=2122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40
known="{\"nonce\":7,\"commitments\":{\"one\":\"5b11fc255132509e14fa463852d5e5b6300a6889fa07daf95787f6667a7e391e\",\
\"two\":\"24fc4130d4fa3bbb74dac350c41bca275539a8c24498ad413d110e9c7127fa2d\"},\
\"entropy\":{\"one\":\"$one\",\"two\":\"$two\"},\"dice\":[1,2]}"
[ "$(roll 7 $one $two)" = "$known" ] || fail "the maker of these records does not give the known answer: $(roll 7 $one $two)"

record "0 1 2" >"$dir/good.json"
cp "$dir/good.json" "$dir/other.json"
# Roll 0's values, for the edits below.
c0=$(sha "$S:$M:0:one:$(entropy one 0)")
e2=$(entropy two 0)
d0=$(faces 0 "$(entropy one 0)" "$e2")
a=${d0#\[} && a=${a%,*} && b=${d0%\]} && b=${b#*,}
edit() { # name, sed program: the good record edited
    sed "$2" "$dir/good.json" >"$dir/$1.json"
}
unfinished() { # nonce, what of its entropy is known
    printf ',"unfinished":{"nonce":%s,"commitments":{"one":"%s","two":"%s"},"entropy":{%s}}' "$1" \
        "$(sha "$S:$M:$1:one:$(entropy one "$1")")" "$(sha "$S:$M:$1:two:$(entropy two "$1")")" "${2:-}"
}
record "0 1 2" "$(unfinished 3 "\"two\":\"$(entropy two 3)\"")" >"$dir/abandoned.json"
record "0 1 2" "$(unfinished 3)" >"$dir/sealed.json"
# A commitment off in its first digit, in its last, or in upper case: every digit counts.
edit first "s/$c0/$(printf %s "$c0" | cut -c1 | tr 0-9a-f 1-9a-f0)$(printf %s "$c0" | cut -c2-)/"
edit last "s/$c0/$(printf %s "$c0" | cut -c1-63)$(printf %s "$c0" | cut -c64 | tr 0-9a-f 1-9a-f0)/"
edit upper "s/$c0/$(printf %s "$c0" | tr a-f A-F)/"
edit dice "s/\"dice\":\[$a,$b\]/\"dice\":[$a,$((b % 6 + 1))]/"
edit scheme "s/$S/other.v9/"
edit odd "s/\"two\":\"$e2\"/\"two\":\"${e2}0\"/"
echo '{' >"$dir/broken.json"
edit nonce 's/"nonce":0/"nonce":"0"/'
edit float "s/\"dice\":\[$a,/\"dice\":[$a.0,/"
nested() { awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "["; for (i = 0; i < n; i++) printf "]"; print "" }'; }
nested 128 >"$dir/deep128.json"
nested 129 >"$dir/deep129.json"
echo '{"scheme":"quorvantel.mutual-roll.v1","commitmentHash":"SHA-256","rollHmac":"HMAC-SHA256","matchId":"m-1",
"dicePerRoll":2}' >"$dir/missing.json"

# Tampering that each roll on its own survives.
edit wrapped "s/\"dice\":\[$a,/\"dice\":[$((a + 4294967296)),/"
edit zero "s/\"dice\":\[$a,/\"dice\":[0,/"
edit seven "s/\"dice\":\[$a,/\"dice\":[7,/"
edit negative "s/\"dice\":\[$a,/\"dice\":[-$a,/"
record "0 1 0" >"$dir/replayed.json"
record "0 1 1 2" >"$dir/duplicated.json"
record "0 2 1" >"$dir/reordered.json"
record "1 2" >"$dir/first-dropped.json"
record "0 2" >"$dir/middle-dropped.json"
record "0 1 3" >"$dir/gap.json"
record "7" >"$dir/alone.json"
record "0 1 2" "$(unfinished 5)" >"$dir/unfinished-ahead.json"
record "0 1 2" "$(unfinished 1)" >"$dir/unfinished-again.json"
edit huge-nonce 's/"nonce":0/"nonce":9007199254740992/'
edit negative-nonce 's/"nonce":0/"nonce":-1/'
edit rolls-twice 's/}$/,"rolls":[]}/'
edit dice-twice "s/\"dice\":\[$a,$b\]/\"dice\":[$b,$a],\"dice\":[$a,$b]/"
edit seat-twice "s/\"entropy\":{\"one\":/\"entropy\":{\"one\":\"$one\",\"one\":/"
edit note-twice 's/}$/,"note":{"by":"Ann","by":"Ben"}}/'
edit sha255 's/"SHA-256"/"SHA-255"/'
edit md5 's/"HMAC-SHA256"/"HMAC-MD5"/'
edit no-hash 's/"commitmentHash":"SHA-256",//'
edit no-hmac 's/"rollHmac":"HMAC-SHA256",//'
edit number-hash 's/"commitmentHash":"SHA-256"/"commitmentHash":256/'
long=$(awk 'BEGIN { for (i = 0; i < 40000; i++) printf "a" }')
edit long-id "s/\"matchId\":\"$M\"/\"matchId\":\"$long\"/"
edit long-colon-id "s/\"matchId\":\"$M\"/\"matchId\":\"$long:\"/"
M=$long record "0" >"$dir/long-id-made.json"

expect() { # status, text the output must hold, files...
    status=$1 text=$2
    shift 2
    out=$("$check" "$@" 2>&1)
    got=$?
    if [ "$got" != "$status" ] || ! printf '%s' "$out" | grep -qF -- "$text"; then
        fail "dice-check $* gave $got (wanted $status with '$text'):"
        printf '%s\n' "$out" | cut -c1-300
    fi
}
# status | file | text the output must hold
while IFS='|' read -r status file text; do
    [ -n "$status" ] && expect "$status" "$text" "$dir/$file.json"
done <<'EOF'
0|good|every one of these 3 rolls checks out
0|long-id-made|every one of these 1 rolls checks out
1|first|roll 0: seat one's commitment does not match
1|last|roll 0: seat one's commitment does not match
1|upper|roll 0: seat one's commitment does not match
1|dice|roll 0: its dice are not the ones its entropies give
1|long-id|roll 0: seat one's commitment does not match
2|scheme|unknown scheme 'other.v9'
2|odd|odd number of hexadecimal digits
2|broken|is not JSON
2|missing|has no 'rolls'
2|nonce|roll 0's 'nonce' is not a whole number from 0 to 9007199254740991
2|float|roll 0's 'dice' holds something other than faces from 1 to 6
2|deep128|is not a dice record
2|deep129|is not JSON: nests deeper than 128 levels
2|wrapped|roll 0's 'dice' holds something other than faces from 1 to 6
2|zero|roll 0's 'dice' holds something other than faces from 1 to 6
2|seven|roll 0's 'dice' holds something other than faces from 1 to 6
2|negative|roll 0's 'dice' holds something other than faces from 1 to 6
2|replayed|rolls[2] has nonce 0: the rolls of a record are numbered 0, 1, 2, … in order
2|duplicated|rolls[2] has nonce 1: the rolls of a record are numbered 0, 1, 2, … in order
2|reordered|rolls[1] has nonce 2: the rolls of a record are numbered 0, 1, 2, … in order
2|first-dropped|rolls[0] has nonce 1: the rolls of a record are numbered 0, 1, 2, … in order
2|middle-dropped|rolls[1] has nonce 2: the rolls of a record are numbered 0, 1, 2, … in order
2|gap|rolls[2] has nonce 3: the rolls of a record are numbered 0, 1, 2, … in order
2|alone|rolls[0] has nonce 7: the rolls of a record are numbered 0, 1, 2, … in order
2|unfinished-ahead|the unfinished roll has nonce 5: it can only be the roll after the complete ones, 3
2|unfinished-again|the unfinished roll has nonce 1: it can only be the roll after the complete ones, 3
2|huge-nonce|roll 0's 'nonce' is not a whole number from 0 to 9007199254740991
2|negative-nonce|roll 0's 'nonce' is not a whole number from 0 to 9007199254740991
2|rolls-twice|the key 'rolls' is given twice in the record; a record gives each key once
2|dice-twice|the key 'dice' is given twice in rolls[0]; a record gives each key once
2|seat-twice|the key 'one' is given twice in rolls[0].entropy; a record gives each key once
2|note-twice|the key 'by' is given twice in note; a record gives each key once
2|sha255|the record declares commitmentHash 'SHA-255' (this checks SHA-256)
2|md5|the record declares rollHmac 'HMAC-MD5' (this checks HMAC-SHA256)
2|no-hash|the record has no 'commitmentHash'
2|no-hmac|the record has no 'rollHmac'
2|number-hash|the record's 'commitmentHash' is not a text
2|long-colon-id|the match id 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa…' is not letters, digits and '-'
EOF

# Seat one saw seat two's secret and kept its own; with neither opened, nobody is named.
expect 0 "roll 3: Seat one sealed the last roll and never opened it — the match ended mid-roll. Whoever opens second \
sees the dice first, which is why this is recorded rather than prevented." "$dir/abandoned.json"
if "$check" "$dir/sealed.json" 2>&1 | grep -q "sealed the last roll"; then
    fail "a roll neither seat opened names somebody"
fi
expect 0 "the two records agree roll by roll" "$dir/good.json" "$dir/other.json"
expect 1 "the two records disagree at roll 0" "$dir/good.json" "$dir/dice.json"
expect 2 "cannot read $dir" "$dir"
[ $failed = 0 ] && echo "dice-check: all cases as expected"
exit $failed
