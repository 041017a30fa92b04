#!/bin/sh
# dice-check against a known-answer record (entropies 01..20 and 21..40,
# match m-1, roll 7, made with the openssl command) and its faults.
set -u
check=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
one=0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20
two=2122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40
c1=5b11fc255132509e14fa463852d5e5b6300a6889fa07daf95787f6667a7e391e
c2=24fc4130d4fa3bbb74dac350c41bca275539a8c24498ad413d110e9c7127fa2d
record() { # scheme, commitment of seat one, entropy of seat two, dice[, the unfinished roll's entropy]
    printf '{"scheme":"%s","commitmentHash":"SHA-256","rollHmac":"HMAC-SHA256","matchId":"m-1","dicePerRoll":2,' "$1"
    printf '"rolls":[{"nonce":7,"commitments":{"one":"%s","two":"%s"},"entropy":{"one":"%s","two":"%s"},"dice":%s}],' \
        "$2" "$c2" "$one" "$3" "$4"
    printf '"unfinished":{"nonce":8,"commitments":{"one":"%s","two":"%s"},"entropy":{%s}}}\n' "$c1" "$c2" "${5:-}"
}
S=quorvantel.mutual-roll.v1
record $S $c1 $two '[1,2]' >"$dir/good.json"
cp "$dir/good.json" "$dir/other.json"
record $S $c1 $two '[1,2]' "\"two\":\"$two\"" >"$dir/abandoned.json"
# A commitment off in its first digit, in its last, or in upper case: every digit counts.
record $S "$(echo $c1 | sed 's/^5/6/')" $two '[1,2]' >"$dir/edited.json"
record $S "$(echo $c1 | sed 's/e$/f/')" $two '[1,2]' >"$dir/last.json"
record $S "$(echo $c1 | tr a-f A-F)" $two '[1,2]' >"$dir/upper.json"
record $S $c1 $two '[2,1]' >"$dir/dice.json"
record other.v9 $c1 $two '[1,2]' >"$dir/scheme.json"
record $S $c1 "${two}0" '[1,2]' >"$dir/odd.json"
echo '{' >"$dir/broken.json"
sed 's/"nonce":7/"nonce":"7"/' "$dir/good.json" >"$dir/nonce.json"
sed 's/"dice":\[1,2\]/"dice":[2,1],"dice":[1,2]/' "$dir/good.json" >"$dir/twice.json"
sed 's/"dice":\[1,2\]/"dice":[1.0,2]/' "$dir/good.json" >"$dir/float.json"
nested() { awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "["; for (i = 0; i < n; i++) printf "]"; print "" }'; }
nested 128 >"$dir/deep128.json"
nested 129 >"$dir/deep129.json"
echo '{"scheme":"quorvantel.mutual-roll.v1","matchId":"m-1","dicePerRoll":2}' >"$dir/missing.json"

failed=0
expect() { # status, text the output must hold, files...
    status=$1 text=$2
    shift 2
    out=$("$check" "$@" 2>&1)
    got=$?
    if [ "$got" != "$status" ] || ! printf '%s' "$out" | grep -qF -- "$text"; then
        echo "FAIL: dice-check $* gave $got (wanted $status with '$text'):"
        echo "$out"
        failed=1
    fi
}
expect 0 "every one of these 1 rolls checks out" "$dir/good.json"
# Seat one saw seat two's secret and kept its own; with neither opened, nobody is named.
expect 0 "roll 8: Seat one sealed the last roll and never opened it — the match ended mid-roll. Whoever opens second \
sees the dice first, which is why this is recorded rather than prevented." "$dir/abandoned.json"
if "$check" "$dir/good.json" 2>&1 | grep -q "sealed the last roll"; then
    echo "FAIL: a roll neither seat opened names somebody"
    failed=1
fi
expect 0 "the two records agree roll by roll" "$dir/good.json" "$dir/other.json"
for f in edited last upper; do expect 1 "roll 7: seat one's commitment does not match" "$dir/$f.json"; done
expect 1 "roll 7: its dice are not the ones its entropies give" "$dir/dice.json"
expect 1 "the two records disagree at roll 7" "$dir/good.json" "$dir/dice.json"
expect 2 "unknown scheme 'other.v9'" "$dir/scheme.json"
expect 2 "odd number of hexadecimal digits" "$dir/odd.json"
expect 2 "is not JSON" "$dir/broken.json"
expect 2 "has no 'rolls'" "$dir/missing.json"
expect 2 "cannot read $dir" "$dir"
expect 2 "roll 0's 'nonce' is not a whole number" "$dir/nonce.json"
# A key given twice counts once, with its last value.
expect 0 "every one of these 1 rolls checks out" "$dir/twice.json"
expect 2 "roll 7's 'dice' holds something other than faces" "$dir/float.json"
# The nesting limit of every outside document, and nothing short of it.
expect 2 "is not a dice record" "$dir/deep128.json"
expect 2 "is not JSON: nests deeper than 128 levels" "$dir/deep129.json"
[ $failed = 0 ] && echo "dice-check: all cases as expected"
exit $failed
