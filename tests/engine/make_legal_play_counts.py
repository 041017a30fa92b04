#!/usr/bin/env python3
# Writes legal_play_counts.json: random positions and rolls with the number of
# legal plays GNU Backgammon lists for each (`hint` at 0-ply lists them all).
# Run: python3 tests/engine/make_legal_play_counts.py > tests/engine/legal_play_counts.json
import base64, json, random, re, subprocess

random.seed(7)


def encode(opp, me):
    bits = []
    for row in (opp, me):
        for count in row:
            bits += [1] * count + [0]
    key = bytearray(10)
    for k, bit in enumerate((bits + [0] * 80)[:80]):
        if bit:
            key[k // 8] |= 1 << (k % 8)
    return base64.b64encode(bytes(key)).decode()[:14]


def board(kind):
    me, opp = [0] * 25, [0] * 25
    for _ in range(15 if kind != "bearoff" else random.randint(3, 15)):
        if kind == "bearoff":
            i = random.randint(0, 5)
        elif kind == "bar" and me[24] < 2 and random.random() < 0.3:
            i = 24
        else:
            i = random.randint(0, 23)
        me[i] += 1
    for _ in range(random.randint(5, 15)):
        while True:
            j = 24 if (kind == "bar" and random.random() < 0.1) else random.randint(0, 23)
            if j == 24 or me[23 - j] == 0:
                break
        opp[j] += 1
    return opp, me


cases = []
for kind in ["mid"] * 25 + ["bar"] * 15 + ["bearoff"] * 15:
    opp, me = board(kind)
    case = {"positionId": encode(opp, me), "die1": random.randint(1, 6), "die2": random.randint(1, 6)}
    script = "new game\nset board %s\nset dice %d %d\nhint 5000\n" % (case["positionId"], case["die1"], case["die2"])
    out = subprocess.run(["/usr/games/gnubg", "-t", "-q"], input=script, capture_output=True, text=True).stdout
    case["plays"] = len(re.findall(r"^ +\d+\. ", out, re.M))
    cases.append(case)
print("[\n" + ",\n".join("  " + json.dumps(c) for c in cases) + "\n]")
