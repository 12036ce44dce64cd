#!/usr/bin/env python3
"""Design tool for the code tables of power_diff_code and vector_code.

The tool turns symbol counts into the committed table source
common/code_tables_data.h. The counts come from a file (one line per code);
the first tables were designed from the statistical model that `model`
prints, the committed ones from counts that tools/table_stats measured on
recorded audio (tools/train_tables.sh runs the rounds).

    design_tables.py model  [--out COUNTS]        print the model's counts
    design_tables.py model  --check COUNTS        fail unless COUNTS are them
    design_tables.py design COUNTS [--out SOURCE] design the tables
    design_tables.py check  COUNTS [SOURCE]       fail unless SOURCE is what
                                                  `design` makes of COUNTS
    design_tables.py report COUNTS [--source SOURCE]
                                                  average lengths of SOURCE's
                                                  tables under COUNTS, against
                                                  the entropy and the best
                                                  codes with and without the
                                                  length rules

Count file: lines "power_diff R c0 .. c23" (R = 1..13) and
"vector C c0 .. cN-1" (C = 0..6, N vector indices); '#' starts a comment.

Every code is a complete prefix code whose lengths minimise the expected code
length for the counts under the constraints that the codec's other parts fix:
code words that are given in advance, length ranges, the envelope sizes, the
number of distinct code words per category and a few words that must be
above 32767. The design is integer arithmetic, so its result does not
depend on the machine (the model is floating point). Before writing, the tool encodes the example frames with a
small model of the encoder and checks them bit for bit.
"""

import argparse
import math
import os
import re
import sys

# ---------------------------------------------------------------------------
# Codec parameters the design depends on.

NUM_REGIONS = 14
NUM_POWER_DIFF_SYMBOLS = 24
TOP_LEVEL = [13, 9, 6, 4, 3, 2, 1]
COEFS_PER_VECTOR = [2, 2, 2, 4, 4, 5, 5]
VECTORS_PER_REGION = [10, 10, 10, 5, 5, 4, 4]
NUM_INDICES = [(t + 1) ** n for t, n in zip(TOP_LEVEL, COEFS_PER_VECTOR)]
DISTINCT_WORDS = [181, 94, 48, 520, 209, 192, 32]
VECTOR_LENGTH_RANGE = [(1, 16), (1, 16), (1, 16), (2, 16), (2, 15), (2, 15), (1, 11)]
MAX_GROUP_MEMBERS = 17
STEP_RECIPROCAL = [23167, 16384, 11585, 8192, 5793, 4096, 2896]
ROUNDING_OFFSET = [9830, 10813, 11796, 12780, 13763, 14746, 16384]
BIT_ESTIMATE = [52, 47, 43, 37, 29, 22, 16, 0]

# power_diff_code: lengths 2..16; per region the shortest is 2 or 3 bits and
# the longest 12 to 16; over regions 1..13 the shortest add up to 34 bits and
# the longest to 185 (envelopes of 39 to 190 bits).
POWER_DIFF_SHORTEST = (2, 3)
POWER_DIFF_LONGEST = range(12, 17)
SHORTEST_SUM = 34
LONGEST_SUM = 185

# ---------------------------------------------------------------------------
# Code words fixed in advance.

REGION1_LENGTHS = [4, 6, 5, 5, 4, 4, 4, 4, 4, 4, 3, 3, 3, 4, 5, 7, 8, 9, 11, 11, 12, 12, 12, 12]
REGION1_WORDS = [8, 38, 18, 10, 7, 6, 3, 2, 0, 1, 7, 6, 5, 4, 11, 78, 158, 318, 1278, 1279,
                 2552, 2553, 2554, 2555]
REGION13_LENGTHS = [13, 14, 14, 14, 10, 8, 7, 7, 5, 4, 3, 3, 2, 3, 3, 4, 5, 5, 7, 9, 11, 14, 14, 14]
REGION13_WORDS = [2511, 5016, 5018, 5017, 312, 79, 38, 36, 30, 14, 6, 0, 2, 1, 3, 5, 8, 31, 37,
                  157, 626, 5019, 5020, 5021]
# Symbol 12 (no change) of regions 2..12, in region order: three 2-bit and
# eight 3-bit words. Which regions get the 2-bit words is designed.
SYMBOL12_STRING = "001110001100001011110100111111"
# Region whose code must hold a 16-bit word above 32767.
HIGH_WORD_REGION = 12


def bits_word(s):
    return (len(s), int(s, 2))


CAT6_LENGTHS = [1, 4, 4, 6, 4, 6, 6, 8, 4, 6, 6, 8, 6, 9, 8, 10]
CAT6_WORDS = [1, 2, 4, 2, 5, 29, 24, 101, 3, 31, 28, 105, 3, 5, 102, 424]

# vector_code words given in advance: {index: (length, word)}.
PINNED_WORDS = [
    {0: (1, 1), 195: (14, 4473)},
    {0: (1, 1)},
    {0: (1, 1)},
    {0: (2, 3)},
    {},
    {0: bits_word("00"), 1: bits_word("0101"), 3: bits_word("1010"), 10: bits_word("011010"),
     27: bits_word("1001"), 30: bits_word("011011"), 90: bits_word("011001"),
     91: bits_word("1100000")},
    {**{i: (CAT6_LENGTHS[i], CAT6_WORDS[i]) for i in range(16)},
     16: bits_word("0001"), 20: bits_word("011011"), 21: bits_word("011001000")},
]
# Lengths given in advance (words designed).
PINNED_LENGTHS = [
    dict(zip(range(1, 14), [4, 6, 6, 7, 7, 8, 8, 8, 9, 9, 10, 11, 11])),
    {}, {}, {605: 16, 606: 16}, {}, {}, {},
]
# Shared code words given in advance: {member: leader}, and the length of
# the leader's word.
PINNED_GROUPS = [{139: 138, 153: 138}, {}, {48: 40}, {}, {}, {26: 13}, {}]
PINNED_GROUP_LENGTHS = [{138: 16}, {}, {40: 15}, {}, {}, {13: 6}, {}]
# Indices whose words must be above 32767 (16 bits, first bit 1).
HIGH_WORDS = [set(), set(), set(), {605, 606}, set(), set(), set()]

# ---------------------------------------------------------------------------
# Example frames the tables must reproduce exactly.

SILENT_320 = "0A8E 30BD 3F83 FF00 0000 0000 0000 0000 0000 00FF" + " FFFF" * 10
SILENT_640 = "0A8E 30BD 3F83" + " FFFF" * 37
SIGNAL_320 = ("9D38 C2F4 FE8C 0DBC 1B30 16F6 70C0 1B70 798A 6CC0 DBC2 9803 7B38 3436 60F3 "
              "3641 F238 FA1B FDD4 FFFF")


def vector_digits(c, index):
    base = TOP_LEVEL[c] + 1
    k = []
    for _ in range(COEFS_PER_VECTOR[c]):
        k.append(index % base)
        index //= base
    return k[::-1]


# ---------------------------------------------------------------------------
# Statistical model (source of the first counts).
#
# Vector codes: within a region the MLT coefficients divided by the region's
# RMS are independent draws of a generalised Gaussian of unit variance with
# shape beta (beta = 1 is the Laplacian, smaller values are more peaked with
# heavier tails). The region power index rounds the power to a factor 2, so
# the true RMS is the nominal one times 2^(u/2), u uniform in [-1/2, 1/2),
# the same u for the whole region. The quantizer maps a coefficient y (in
# RMS units) to floor(0.894 y 2^(u/2) / step + rounding_offset), limited to
# top_level, where step = 8192 / step_reciprocal and 0.894 = 4 / sqrt(20)
# relates the RMS to the quantizer's scale. beta is one number per category,
# fitted so that the code lengths given in advance are close to the model's
# ideal lengths -log2 p (category 4, which has none, takes the geometric
# mean of its neighbours).
#
# power_diff_code: the difference d = index[r] - index[r-1] follows a
# two-sided geometric law around a real centre mu, decaying with scales
# b_low below and b_high above it; differences beyond -12 and +11 pile up on
# the end symbols. The three parameters are fitted to the distributions
# 2^-length implied by the given codes of regions 1 and 13 and interpolated
# linearly for the regions between.

MODEL_SCALE = 10 ** 12   # counts are probabilities times this, at least 1
JITTER_POINTS = 32
QUANTIZER_SCALE = 4.0 / math.sqrt(20.0)


def gamma_p(a, x):
    """Regularised lower incomplete gamma function P(a, x)."""
    if x <= 0.0:
        return 0.0
    log_front = -x + a * math.log(x) - math.lgamma(a)
    if x < a + 1.0:
        term = 1.0 / a
        total = term
        ap = a
        for _ in range(10000):
            ap += 1.0
            term *= x / ap
            total += term
            if abs(term) < abs(total) * 1e-17:
                break
        return total * math.exp(log_front)
    tiny = 1e-300
    b = x + 1.0 - a
    c = 1.0 / tiny
    d = 1.0 / b
    h = d
    for i in range(1, 10000):
        an = -i * (i - a)
        b += 2.0
        d = an * d + b
        d = tiny if abs(d) < tiny else d
        c = b + an / c
        c = tiny if abs(c) < tiny else c
        d = 1.0 / d
        delta = d * c
        h *= delta
        if abs(delta - 1.0) < 1e-17:
            break
    return 1.0 - math.exp(log_front) * h


def gg_tail(beta, t):
    """P(|y| >= t) for a generalised Gaussian of unit variance."""
    if t <= 0.0:
        return 1.0
    alpha = math.sqrt(math.exp(math.lgamma(1.0 / beta) - math.lgamma(3.0 / beta)))
    return 1.0 - gamma_p(1.0 / beta, (t / alpha) ** beta)


def magnitude_distribution(c, beta, jitter):
    step = 8192.0 / STEP_RECIPROCAL[c]
    offset = ROUNDING_OFFSET[c] / 32768.0
    scale = QUANTIZER_SCALE * jitter / step
    tails = [1.0] + [gg_tail(beta, (m - offset) / scale) for m in range(1, TOP_LEVEL[c] + 1)]
    return [tails[m] - (tails[m + 1] if m < TOP_LEVEL[c] else 0.0)
            for m in range(TOP_LEVEL[c] + 1)]


def vector_distribution(c, beta, indices=None):
    """Model probability of each vector index (or of the listed ones)."""
    indices = range(NUM_INDICES[c]) if indices is None else indices
    digits = [vector_digits(c, v) for v in indices]
    probs = [0.0] * len(digits)
    for j in range(JITTER_POINTS):
        u = (j + 0.5) / JITTER_POINTS - 0.5
        q = magnitude_distribution(c, beta, 2.0 ** (u / 2.0))
        for i, k in enumerate(digits):
            p = 1.0
            for m in k:
                p *= q[m]
            probs[i] += p / JITTER_POINTS
    return probs


def pinned_vector_lengths(c):
    lengths = {v: lw[0] for v, lw in PINNED_WORDS[c].items()}
    lengths.update(PINNED_LENGTHS[c])
    return lengths


def fit_shape(c):
    """The shape whose ideal lengths best match the lengths given for c."""
    pinned = pinned_vector_lengths(c)
    indices = sorted(pinned)
    best = None
    for step in range(15, 201):
        beta = step / 100.0
        probs = vector_distribution(c, beta, indices)
        err = sum((pinned[v] + math.log2(p)) ** 2 for v, p in zip(indices, probs))
        if best is None or err < best[0]:
            best = (err, beta)
    return best[1]


def power_diff_distribution(mu, b_low, b_high):
    def weight(d):
        return math.exp(-(mu - d) / b_low) if d < mu else math.exp(-(d - mu) / b_high)
    probs = [weight(s - 12) for s in range(NUM_POWER_DIFF_SYMBOLS)]
    # Differences below -12 are sent as -12 and rises above 11 as 11.
    probs[0] = weight(-12) / (1.0 - math.exp(-1.0 / b_low))
    probs[-1] = weight(11) / (1.0 - math.exp(-1.0 / b_high))
    total = sum(probs)
    return [p / total for p in probs]


def fit_power_diff(lengths):
    implied = [2.0 ** -length for length in lengths]

    def cost(params):
        mu, b_low, b_high = params
        if b_low <= 0.05 or b_high <= 0.05:
            return float("inf")
        probs = power_diff_distribution(mu, b_low, b_high)
        return -sum(q * math.log2(p) for q, p in zip(implied, probs))

    params = [0.0, 2.0, 2.0]
    step = 1.0
    while step > 1e-4:
        improved = True
        while improved:
            improved = False
            for i in range(3):
                for sign in (1.0, -1.0):
                    trial = list(params)
                    trial[i] += sign * step
                    if cost(trial) < cost(params):
                        params = trial
                        improved = True
        step /= 2.0
    return params


def model_counts():
    counts = {}
    first = fit_power_diff(REGION1_LENGTHS)
    last = fit_power_diff(REGION13_LENGTHS)
    comments = ["power_diff: region 1 mu %.3f b_low %.3f b_high %.3f" % tuple(first),
                "power_diff: region 13 mu %.3f b_low %.3f b_high %.3f" % tuple(last)]
    for r in range(1, NUM_REGIONS):
        w = (r - 1) / (NUM_REGIONS - 2)
        params = [(1.0 - w) * a + w * b for a, b in zip(first, last)]
        probs = power_diff_distribution(*params)
        counts[("power_diff", r)] = [max(1, int(round(p * MODEL_SCALE))) for p in probs]
    shapes = {}
    for c in (0, 1, 2, 3, 5, 6):
        shapes[c] = fit_shape(c)
    shapes[4] = math.sqrt(shapes[3] * shapes[5])
    for c in range(7):
        comments.append("vector: category %d shape %.3f" % (c, shapes[c]))
        probs = vector_distribution(c, shapes[c])
        counts[("vector", c)] = [max(1, int(round(p * MODEL_SCALE))) for p in probs]
    return counts, comments


# ---------------------------------------------------------------------------
# Count files.

def code_keys():
    return [("power_diff", r) for r in range(1, NUM_REGIONS)] + [("vector", c) for c in range(7)]


def code_size(key):
    return NUM_POWER_DIFF_SYMBOLS if key[0] == "power_diff" else NUM_INDICES[key[1]]


def write_counts(counts, comments, stream):
    stream.write("# Symbol counts for tools/design_tables.py\n")
    for line in comments:
        stream.write("# %s\n" % line)
    for key in code_keys():
        stream.write("%s %d %s\n" % (key[0], key[1], " ".join(str(n) for n in counts[key])))


def read_counts(path):
    counts = {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            key = (line[0], int(line[1]))
            if key not in code_keys() or key in counts:
                sys.exit("%s:%d: unknown or repeated code %s %s" % (path, number, *key))
            values = [int(x) for x in line[2:]]
            if len(values) != code_size(key) or min(values) < 0:
                sys.exit("%s:%d: expected %d counts >= 0" % (path, number, code_size(key)))
            counts[key] = values
    missing = [k for k in code_keys() if k not in counts]
    if missing:
        sys.exit("%s: no counts for %s" % (path, missing))
    return counts


def weights_of(counts):
    # Every symbol keeps a little weight, so that symbols never counted
    # still get sensible (long) code words: weight = 2 count + 1.
    return {key: [2 * n + 1 for n in values] for key, values in counts.items()}


# ---------------------------------------------------------------------------
# Prefix codes with fixed words.

class DesignError(Exception):
    pass


def free_roots(fixed_words, max_len):
    """Per depth, the roots of the subtrees that hold no fixed word."""
    roots = [[] for _ in range(max_len + 1)]
    words = set(fixed_words)

    def visit(depth, value):
        inside = [(l, w) for (l, w) in words if l >= depth and (w >> (l - depth)) == value]
        if not inside:
            roots[depth].append(value)
            return
        if (depth, value) in words:
            if len(inside) > 1:
                raise DesignError("fixed word %s is a prefix of another" % ((depth, value),))
            return
        if depth == max_len:
            raise DesignError("fixed words exceed the length limit")
        visit(depth + 1, 2 * value)
        visit(depth + 1, 2 * value + 1)

    visit(0, 0)
    return roots


def optimal_lengths(free_weights, fixed_words, forced_lengths, min_len, max_len, exact_range=True):
    """Lengths for the free items minimising sum(weight * length).

    free_weights: {key: weight} of items whose length is free.
    fixed_words: list of (length, word) already placed.
    forced_lengths: {key: length} of items whose length is given.
    The result is a complete prefix code with every length in
    min_len..max_len that, with exact_range, uses min_len and max_len at
    least once.
    Returns {key: length} for the free and the forced items.
    """
    roots = free_roots(fixed_words, max_len)
    f = [len(r) for r in roots]
    forced = [0] * (max_len + 1)
    for length in forced_lengths.values():
        if not min_len <= length <= max_len:
            raise DesignError("forced length %d outside %d..%d" % (length, min_len, max_len))
        forced[length] += 1
    used = [0] * (max_len + 1)
    for length, _ in fixed_words:
        used[length] += 1
    for length in range(max_len + 1):
        used[length] += forced[length]
    deeper = [sum(forced[t + 1:]) for t in range(max_len + 1)]
    # Heaviest first; the optimum gives them non-decreasing lengths.
    items = sorted(free_weights, key=lambda k: (-free_weights[k], k))
    w = [free_weights[k] for k in items]
    n = len(items)
    cap = n + sum(forced) + 1
    inf = None
    # State after the assignments of a level: (i items placed, a nodes open).
    states = {0: {f[0]: 0}}
    choices = [None] * (max_len + 1)
    for t in range(1, max_len + 1):
        rows = [[inf] * (cap + 1) for _ in range(n + 1)]
        for i, row in states.items():
            for a_prev, cost in row.items():
                a = 2 * a_prev + f[t] - forced[t]
                if a < 0 or a > n - i + deeper[t]:
                    continue
                if rows[i][a] is inf or cost < rows[i][a]:
                    rows[i][a] = cost
        if exact_range and t == max_len and used[t] == 0:
            for i in range(n + 1):
                rows[i][0] = inf
        choice = [bytearray(cap + 1) for _ in range(n + 1)]
        if t >= min_len:
            for i in range(n):
                row, nxt, cnext, wt = rows[i], rows[i + 1], choice[i + 1], w[i] * t
                for a in range(1, cap + 1):
                    cost = row[a]
                    if cost is inf:
                        continue
                    cost += wt
                    if nxt[a - 1] is inf or cost < nxt[a - 1]:
                        nxt[a - 1] = cost
                        cnext[a - 1] = 1
        if exact_range and t == min_len and used[t] == 0:
            rows[0] = [inf] * (cap + 1)
        choices[t] = choice
        states = {}
        for i in range(n + 1):
            live = {a: cost for a, cost in enumerate(rows[i]) if cost is not inf}
            if live:
                states[i] = live
    if n not in states or 0 not in states[n]:
        raise DesignError("no complete code within %d..%d bits" % (min_len, max_len))
    cost = states[n][0]
    lengths = dict(forced_lengths)
    i, a = n, 0
    for t in range(max_len, 0, -1):
        while choices[t][i][a]:
            i -= 1
            a += 1
            lengths[items[i]] = t
        a_prev2 = a - f[t] + forced[t]
        assert a_prev2 % 2 == 0
        a = a_prev2 // 2
    assert i == 0
    return lengths, cost


def assign_words(lengths, fixed, high, max_len):
    """Code words for the given lengths around the fixed ones.

    Level by level, the items of each length take the smallest free nodes in
    index order (items in `high` last), so longer words sit above shorter
    ones and the longest words end up at the top of the code space.
    """
    roots = free_roots(list(fixed.values()), max_len)
    words = dict(fixed)
    open_nodes = roots[0]
    for t in range(1, max_len + 1):
        open_nodes = sorted([2 * v for v in open_nodes] + [2 * v + 1 for v in open_nodes] + roots[t])
        keys = sorted((k for k, length in lengths.items() if length == t and k not in fixed),
                      key=lambda k: (k in high, k))
        if len(keys) > len(open_nodes):
            raise DesignError("lengths overfill level %d" % t)
        for k, node in zip(keys, open_nodes):
            words[k] = (t, node)
        open_nodes = open_nodes[len(keys):]
    if open_nodes:
        raise DesignError("code is not complete")
    return words


def check_prefix_code(words):
    """words: {key: (length, word)} with distinct words; complete and prefix-free."""
    distinct = set(words.values())
    if len(distinct) != len(words):
        raise DesignError("repeated code word")
    if sum(1 << (16 - l) for l, _ in distinct) != 1 << 16:
        raise DesignError("Kraft sum is not 1")
    ordered = sorted((w << (16 - l), l) for l, w in distinct)
    for (a, la), (b, _) in zip(ordered, ordered[1:]):
        if b < a + (1 << (16 - la)):
            raise DesignError("code is not prefix-free")


# ---------------------------------------------------------------------------
# power_diff_code.

def design_power_diff(weights):
    """Lengths and words of regions 1..13.

    Regions 1 and 13 are given. For regions 2..12 the design picks, region by
    region, the length of symbol 12's word (2 or 3 bits, three of them 2),
    the shortest (2 or 3) and the longest length (12..16, 16 in the region
    that needs a word above 32767) so that the shortest lengths of all 13
    regions add up to 34 and the longest to 185, at the least total cost.
    """
    designed = range(2, NUM_REGIONS - 1)
    options = {r: [] for r in designed}
    for r in designed:
        w = weights[("power_diff", r)]
        free = {s: w[s] for s in range(NUM_POWER_DIFF_SYMBOLS) if s != 12}
        for own in (2, 3):
            for shortest in POWER_DIFF_SHORTEST:
                if shortest > own:
                    continue
                for longest in POWER_DIFF_LONGEST:
                    if r == HIGH_WORD_REGION and longest != 16:
                        continue
                    # The cost depends on the length of symbol 12's word only.
                    try:
                        _, cost = optimal_lengths(free, [(own, 0)], {}, shortest, longest)
                    except DesignError:
                        continue
                    options[r].append(((own, shortest, longest), cost + own * w[12]))
    shortest_left = SHORTEST_SUM - min(REGION1_LENGTHS) - min(REGION13_LENGTHS)
    longest_left = LONGEST_SUM - max(REGION1_LENGTHS) - max(REGION13_LENGTHS)
    twos = 3 * len(designed) - len(SYMBOL12_STRING)
    # best[(2-bit words, sum of shortest, sum of longest)] = (cost, choices)
    best = {(0, 0, 0): (0, [])}
    for r in designed:
        nxt = {}
        for (n2, ssum, lsum), (cost, path) in sorted(best.items()):
            for (own, shortest, longest), c in options[r]:
                key = (n2 + (own == 2), ssum + shortest, lsum + longest)
                if key[0] > twos or key[1] > shortest_left or key[2] > longest_left:
                    continue
                if key not in nxt or cost + c < nxt[key][0]:
                    nxt[key] = (cost + c, path + [(own, shortest, longest)])
        best = nxt
    final = best.get((twos, shortest_left, longest_left))
    if final is None:
        raise DesignError("no power_diff design meets the envelope sizes")
    lengths = {1: REGION1_LENGTHS, 13: REGION13_LENGTHS}
    words = {1: REGION1_WORDS, 13: REGION13_WORDS}
    pos = 0
    for r, (own, shortest, longest) in zip(designed, final[1]):
        own_word = (own, int(SYMBOL12_STRING[pos:pos + own], 2))
        pos += own
        w = weights[("power_diff", r)]
        free = {s: w[s] for s in range(NUM_POWER_DIFF_SYMBOLS) if s != 12}
        lens, _ = optimal_lengths(free, [own_word], {}, shortest, longest)
        lens[12] = own
        code = assign_words(lens, {12: own_word}, set(), longest)
        lengths[r] = [code[s][0] for s in range(NUM_POWER_DIFF_SYMBOLS)]
        words[r] = [code[s][1] for s in range(NUM_POWER_DIFF_SYMBOLS)]
    return lengths, words


# ---------------------------------------------------------------------------
# vector_code.

def design_groups(c, w):
    """leader[v] for every index: v itself, or the index whose word v shares.

    The shared indices are the least likely ones that have a possible leader:
    an index with its own word, non-zero magnitudes at the same positions and
    no larger magnitudes; among those the nearest (smallest squared
    magnitude difference), then the most likely.
    """
    n = NUM_INDICES[c]
    need = n - DISTINCT_WORDS[c]
    digits = [vector_digits(c, v) for v in range(n)]
    leader = list(range(n))
    size = [1] * n
    for member, lead in PINNED_GROUPS[c].items():
        leader[member] = lead
        size[lead] += 1
    protected = set(PINNED_WORDS[c]) | set(PINNED_LENGTHS[c]) | set(PINNED_GROUP_LENGTHS[c])
    shared = len(PINNED_GROUPS[c])
    for v in sorted(range(n), key=lambda v: (w[v], -v)):
        if shared == need:
            break
        if v in protected or leader[v] != v or size[v] > 1:
            continue
        kv = digits[v]
        best = None
        for u in range(v):
            ku = digits[u]
            if leader[u] != u or size[u] >= MAX_GROUP_MEMBERS:
                continue
            if any((a == 0) != (b == 0) or a > b for a, b in zip(ku, kv)):
                continue
            rank = (sum((b - a) ** 2 for a, b in zip(ku, kv)), -w[u], u)
            if best is None or rank < best:
                best = rank
        if best is None:
            continue
        leader[v] = best[2]
        size[best[2]] += 1
        shared += 1
    if shared != need:
        raise DesignError("category %d: only %d of %d shared indices" % (c, shared, need))
    return leader


def design_vector(c, w):
    n = NUM_INDICES[c]
    leader = design_groups(c, w)
    group_weight = {}
    for v in range(n):
        group_weight[leader[v]] = group_weight.get(leader[v], 0) + w[v]
    fixed = dict(PINNED_WORDS[c])
    forced = dict(PINNED_LENGTHS[c])
    forced.update(PINNED_GROUP_LENGTHS[c])
    free = {v: g for v, g in group_weight.items() if v not in fixed and v not in forced}
    lo, hi = VECTOR_LENGTH_RANGE[c]
    lengths, _ = optimal_lengths(free, list(fixed.values()), forced, lo, hi)
    for v, lw in fixed.items():
        lengths[v] = lw[0]
    code = assign_words(lengths, fixed, HIGH_WORDS[c], hi)
    return [code[leader[v]][0] for v in range(n)], [code[leader[v]][1] for v in range(n)]


def design(counts):
    weights = weights_of(counts)
    pd_lengths, pd_words = design_power_diff(weights)
    tables = {"power_diff_lengths": [[99] * NUM_POWER_DIFF_SYMBOLS] +
              [pd_lengths[r] for r in range(1, NUM_REGIONS)],
              "power_diff_words": [[0] * NUM_POWER_DIFF_SYMBOLS] +
              [pd_words[r] for r in range(1, NUM_REGIONS)],
              "vector_lengths": [], "vector_words": []}
    for c in range(7):
        lengths, words = design_vector(c, weights[("vector", c)])
        tables["vector_lengths"].append(lengths)
        tables["vector_words"].append(words)
    verify(tables)
    return tables


# ---------------------------------------------------------------------------
# Checks of everything the rest of the codec relies on.

def leaders_of(lengths, words):
    first = {}
    return [first.setdefault((l, w), v) for v, (l, w) in enumerate(zip(lengths, words))]


def verify(tables):
    pdl, pdw = tables["power_diff_lengths"], tables["power_diff_words"]
    if pdl[1] != REGION1_LENGTHS or pdw[1] != REGION1_WORDS:
        raise DesignError("region 1 changed")
    if pdl[13] != REGION13_LENGTHS or pdw[13] != REGION13_WORDS:
        raise DesignError("region 13 changed")
    if "".join(format(pdw[r][12], "0%db" % pdl[r][12]) for r in range(2, 13)) != SYMBOL12_STRING:
        raise DesignError("symbol 12 words of regions 2..12 changed")
    for r in range(1, NUM_REGIONS):
        check_prefix_code({s: (pdl[r][s], pdw[r][s]) for s in range(NUM_POWER_DIFF_SYMBOLS)})
        if min(pdl[r]) not in POWER_DIFF_SHORTEST or max(pdl[r]) not in POWER_DIFF_LONGEST:
            raise DesignError("region %d length range" % r)
    if sum(min(pdl[r]) for r in range(1, NUM_REGIONS)) != SHORTEST_SUM:
        raise DesignError("shortest envelope")
    if sum(max(pdl[r]) for r in range(1, NUM_REGIONS)) != LONGEST_SUM:
        raise DesignError("longest envelope")
    if not any(w > 32767 for w in pdw[HIGH_WORD_REGION]):
        raise DesignError("no region %d word above 32767" % HIGH_WORD_REGION)
    for c in range(7):
        lengths, words = tables["vector_lengths"][c], tables["vector_words"][c]
        leader = leaders_of(lengths, words)
        own = {v: (lengths[v], words[v]) for v in range(NUM_INDICES[c]) if leader[v] == v}
        check_prefix_code(own)
        if len(own) != DISTINCT_WORDS[c]:
            raise DesignError("category %d: %d distinct words" % (c, len(own)))
        lo, hi = VECTOR_LENGTH_RANGE[c]
        if min(lengths) != lo or max(lengths) != hi:
            raise DesignError("category %d length range" % c)
        members = {}
        for v in range(NUM_INDICES[c]):
            members.setdefault(leader[v], []).append(v)
            ku, kv = vector_digits(c, leader[v]), vector_digits(c, v)
            if any((a == 0) != (b == 0) or a > b for a, b in zip(ku, kv)):
                raise DesignError("category %d: index %d breaks the group rule" % (c, v))
        if max(len(m) for m in members.values()) > MAX_GROUP_MEMBERS:
            raise DesignError("category %d: group too large" % c)
        for v, lw in PINNED_WORDS[c].items():
            if (lengths[v], words[v]) != lw or leader[v] != v:
                raise DesignError("category %d: index %d changed" % (c, v))
        for v, length in PINNED_LENGTHS[c].items():
            if lengths[v] != length or leader[v] != v:
                raise DesignError("category %d: index %d length changed" % (c, v))
        for member, lead in PINNED_GROUPS[c].items():
            if leader[member] != lead or lengths[lead] != PINNED_GROUP_LENGTHS[c][lead]:
                raise DesignError("category %d: group of %d changed" % (c, lead))
        for v in HIGH_WORDS[c]:
            if words[v] <= 32767:
                raise DesignError("category %d: index %d not above 32767" % (c, v))
    check_example_frames(tables)


# A small model of the encoder, enough to code the example frames.

def region_power_index(coefs, scale_shift):
    s = sum(x * x for x in coefs)
    s = min(s, 0x7FFFFFFF)
    e = 0
    while s & 0x7FFF0000:
        s >>= 1
        e += 1
    while s <= 32767 and e + 15 >= 0:
        s <<= 1
        e -= 1
    s >>= 1
    if s >= 28963:
        e += 1
    return e - 2 * scale_shift + 11


def measure_envelope(tables, coefs, scale_shift):
    index = [region_power_index(coefs[20 * r:20 * r + 20], scale_shift) for r in range(NUM_REGIONS)]
    for i in range(12, -1, -1):
        index[i] = max(index[i], index[i + 1] - 11)
    index[0] = min(max(index[0], -6), 24)
    for i in range(1, NUM_REGIONS):
        index[i] = min(max(index[i], -15), 24)
    bits = format(index[0] + 7, "05b")
    for i in range(1, NUM_REGIONS):
        s = max(index[i] - index[i - 1], -12) + 12
        index[i] = index[i - 1] + s - 12
        length = tables["power_diff_lengths"][i][s]
        bits += format(tables["power_diff_words"][i][s], "0%db" % length)
    return index, bits


def plan_categories(bits, index):
    if bits > 320:
        bits = ((bits - 320) * 5 >> 3) + 320

    def categories(offset):
        return [min(max((offset - p) >> 1, 0), 7) for p in index]

    def expected(cats):
        return sum(BIT_ESTIMATE[c] for c in cats)

    offset, delta = -32, 32
    while delta > 0:
        if expected(categories(offset + delta)) >= bits - 32:
            offset += delta
        delta >>= 1
    finer = categories(offset)
    coarser = list(finer)
    finer_total = coarser_total = expected(finer)
    order = [0] * 32
    low = high = 16
    for _ in range(15):
        if finer_total + coarser_total > 2 * bits:
            best, chosen = -99, None
            for r in range(13, -1, -1):
                if coarser[r] < 7 and offset - index[r] - 2 * coarser[r] > best:
                    best, chosen = offset - index[r] - 2 * coarser[r], r
            order[high] = chosen
            high += 1
            coarser_total -= BIT_ESTIMATE[coarser[chosen]]
            coarser[chosen] += 1
            coarser_total += BIT_ESTIMATE[coarser[chosen]]
        else:
            best, chosen = 99, None
            for r in range(14):
                if finer[r] > 0 and offset - index[r] - 2 * finer[r] < best:
                    best, chosen = offset - index[r] - 2 * finer[r], r
            low -= 1
            order[low] = chosen
            finer_total -= BIT_ESTIMATE[finer[chosen]]
            finer[chosen] -= 1
            finer_total += BIT_ESTIMATE[finer[chosen]]
    return finer, order[low:low + 15]


def rms_reciprocal(i):
    n = 54 - i
    if n < 0:
        return 0
    return min(32767, (math.isqrt(4 << n) + 1) // 2)


def quantize_region(tables, c, power_index, coefs):
    product = (STEP_RECIPROCAL[c] * rms_reciprocal(power_index) + 4096) >> 13
    multiplier = ((product + 32768) & 0xFFFF) - 32768
    n, top = COEFS_PER_VECTOR[c], TOP_LEVEL[c]
    bits = ""
    for v in range(VECTORS_PER_REGION[c]):
        index, signs = 0, ""
        for x in coefs[v * n:(v + 1) * n]:
            k = (min(abs(x), 32767) * multiplier + ROUNDING_OFFSET[c]) >> 15
            if k != 0:
                signs += "1" if x > 0 else "0"
                k = min(k, top)
            index = index * (top + 1) + k
        length = tables["vector_lengths"][c][index]
        bits += format(tables["vector_words"][c][index], "0%db" % length) + signs
    return bits


def encode_frame(tables, bits_per_frame, coefs, scale_shift):
    """Returns the frame words, the rate_control_index and the region-code bits."""
    index, envelope = measure_envelope(tables, coefs, scale_shift)
    budget = bits_per_frame - len(envelope) - 4
    cats, order = plan_categories(budget, index)
    scaled = [p + 2 * scale_shift + 24 for p in index]
    coefs = list(coefs)
    for i in range(NUM_REGIONS):
        shift = (scaled[i] - 39) >> 1
        if shift > 0:
            coefs[20 * i:20 * i + 20] = [(x * 65536 + 32768) >> shift >> 16
                                         for x in coefs[20 * i:20 * i + 20]]
            scaled[i] -= 2 * shift
    codes = [""] * NUM_REGIONS

    def code(r):
        codes[r] = (quantize_region(tables, cats[r], scaled[r], coefs[20 * r:20 * r + 20])
                    if cats[r] < 7 else "")

    rci = 0
    while rci < 7:
        cats[order[rci]] += 1
        rci += 1
    for r in range(NUM_REGIONS):
        code(r)
    total = sum(len(x) for x in codes)
    while total < budget and rci > 0:
        rci -= 1
        r = order[rci]
        cats[r] -= 1
        total -= len(codes[r])
        code(r)
        total += len(codes[r])
    while total > budget and rci < 15:
        r = order[rci]
        cats[r] += 1
        total -= len(codes[r])
        code(r)
        total += len(codes[r])
        rci += 1
    frame = envelope + format(rci, "04b") + "".join(codes)
    frame = (frame + "1" * bits_per_frame)[:bits_per_frame]
    words = " ".join("%04X" % int(frame[i:i + 16], 2) for i in range(0, bits_per_frame, 16))
    return words, rci, total


def check_example_frames(tables):
    silent = [0] * 320
    signal = [((97 * n) % 201) - 100 for n in range(280)] + [0] * 40
    for bits, coefs, shift, want, want_rci, want_total in (
            (320, silent, 9, SILENT_320, 0, 110),
            (640, silent, 9, SILENT_640, 0, 140),
            (320, signal, 0, SIGNAL_320, 8, 266)):
        words, rci, total = encode_frame(tables, bits, coefs, shift)
        if (words, rci, total) != (want, want_rci, want_total):
            raise DesignError("example frame of %d bits: got %s (index %d, %d bits)"
                              % (bits, words, rci, total))
    # Loud and sparse regions of the quantizer's worked examples.
    if quantize_region(tables, 6, 30, [20, 0, -12] + [0] * 17) != "01101110111":
        raise DesignError("category 6 example region")
    if quantize_region(tables, 0, 40, [1875, -1875] * 10) != format(0x45E6, "016b") * 10:
        raise DesignError("category 0 example region")


# ---------------------------------------------------------------------------
# Output.

HEADER = """\
// Code tables of power_diff_code and vector_code in the encoder's form:
// code lengths and code words indexed by symbol. Code words are right-aligned
// and unsigned. The decoder trees are generated from these tables at compile
// time (common/code_tables.cpp).
//
// Generated by tools/design_tables.py from {counts}; do not edit.
// Regenerate: python3 tools/design_tables.py design {counts}
#pragma once

#include <array>

#include "basic_op/types.h"

namespace wbmlt::code_data {{
"""


def format_rows(values, indent):
    lines = []
    for i in range(0, len(values), 16):
        lines.append(indent + ", ".join(str(v) for v in values[i:i + 16]) + ",")
    return "\n".join(lines)


def render(tables, counts_name):
    out = [HEADER.format(counts=counts_name)]
    for name, ctype in (("power_diff_lengths", "Word16"), ("power_diff_words", "UWord16")):
        out.append("// [region][power_diff_index]; row 0 unused.\n")
        out.append("inline constexpr std::array<std::array<%s, %d>, %d> %s = {{\n"
                   % (ctype, NUM_POWER_DIFF_SYMBOLS, NUM_REGIONS, name))
        for row in tables[name]:
            out.append("    {{\n%s\n    }},\n" % format_rows(row, "        "))
        out.append("}};\n\n")
    for c in range(7):
        for name, ctype in (("vector_lengths", "Word16"), ("vector_words", "UWord16")):
            out.append("inline constexpr std::array<%s, %d> %s_%d = {\n%s\n};\n"
                       % (ctype, NUM_INDICES[c], name, c,
                          format_rows(tables[name][c], "    ")))
        out.append("\n")
    out.append("}  // namespace wbmlt::code_data\n")
    return "".join(out)


def parse_source(text):
    """The tables of a source file written by render()."""
    def numbers(name):
        i = text.index(" %s = {" % name)
        j = text.index("};", i)
        return [int(x) for x in re.findall(r"-?\d+", text[text.index("=", i):j])]

    tables = {}
    for name in ("power_diff_lengths", "power_diff_words"):
        values = numbers(name)
        tables[name] = [values[r * NUM_POWER_DIFF_SYMBOLS:(r + 1) * NUM_POWER_DIFF_SYMBOLS]
                        for r in range(NUM_REGIONS)]
    for name in ("vector_lengths", "vector_words"):
        tables[name] = [numbers("%s_%d" % (name, c)) for c in range(7)]
    return tables


def code_of(tables, key):
    """Lengths and leaders (smallest index with the same word) of one code."""
    if key[0] == "power_diff":
        return tables["power_diff_lengths"][key[1]], list(range(NUM_POWER_DIFF_SYMBOLS))
    lengths = tables["vector_lengths"][key[1]]
    return lengths, leaders_of(lengths, tables["vector_words"][key[1]])


def entropy(values):
    total = sum(values)
    return -sum(a / total * math.log2(a / total) for a in values if a)


def best_power_diff_under_rules(merged):
    """Least total length of power_diff_code for the counts of every region
    under the length rules alone (per region shortest 2 or 3 and longest 12
    to 16 bits, shortest adding up to 34 and longest to 185 over the 13
    regions), without any fixed code word. Returns {region: total length}."""
    options = {}
    for r in range(1, NUM_REGIONS):
        options[r] = []
        for shortest in POWER_DIFF_SHORTEST:
            for longest in POWER_DIFF_LONGEST:
                try:
                    _, cost = optimal_lengths(merged[r], [], {}, shortest, longest)
                except DesignError:
                    continue
                options[r].append((shortest, longest, cost))
    best = {(0, 0): (0, {})}
    for r in range(1, NUM_REGIONS):
        nxt = {}
        for (ssum, lsum), (cost, path) in sorted(best.items()):
            for shortest, longest, c in options[r]:
                key = (ssum + shortest, lsum + longest)
                if key[0] > SHORTEST_SUM or key[1] > LONGEST_SUM:
                    continue
                if key not in nxt or cost + c < nxt[key][0]:
                    nxt[key] = (cost + c, {**path, r: c})
        best = nxt
    return best[(SHORTEST_SUM, LONGEST_SUM)][1]


def report(tables, counts):
    """Per code and per family: average length of the tables under the
    counts, the entropy of the counts and how far above it the tables are,
    the entropy of the distinct code words (shared indices merged), the
    average length of the best code for those distinct words without the
    fixed code words and without the length rules (lengths up to the code's
    longest), and the best one that keeps the length rules (the code's length
    range; for power_diff_code also the envelope sums) but no fixed word.
    The last two columns show what the length rules and the fixed words
    cost."""
    rows = []
    merged_power_diff = {}
    for key in code_keys():
        n = counts[key]
        lengths, leader = code_of(tables, key)
        merged = {}
        for v, a in enumerate(n):
            merged[leader[v]] = merged.get(leader[v], 0) + a
        free_lengths, _ = optimal_lengths(merged, [], {}, 1, max(lengths), exact_range=False)
        best = sum(a * free_lengths[v] for v, a in merged.items())
        if key[0] == "power_diff":
            merged_power_diff[key[1]] = merged
            ruled = None
        else:
            lo, hi = VECTOR_LENGTH_RANGE[key[1]]
            _, ruled = optimal_lengths(merged, [], {}, lo, hi)
        total = sum(n)
        rows.append([key, total, sum(a * l for a, l in zip(n, lengths)), entropy(n) * total,
                     entropy(list(merged.values())) * total, best, ruled])
    ruled_power_diff = best_power_diff_under_rules(merged_power_diff)
    for row in rows:
        if row[0][0] == "power_diff":
            row[6] = ruled_power_diff[row[0][1]]
    lines = ["| code | symbols | average length | entropy | above entropy | entropy of distinct words "
             "| best without fixed words or length rules | best under the length rules |",
             "|---|---|---|---|---|---|---|---|"]

    def line(label, group):
        total = sum(r[1] for r in group)
        if total == 0:
            lines.append("| %s | 0 | | | | | | |" % label)
            return
        avg, ent, dist, best, ruled = (sum(r[i] for r in group) / total for i in (2, 3, 4, 5, 6))
        lines.append("| %s | %d | %.3f | %.3f | %.1f%% | %.3f | %.3f | %.3f |" % (
            label, total, avg, ent, 100.0 * (avg - ent) / ent if ent else 0.0, dist, best, ruled))

    for row in rows:
        key = row[0]
        line("power_diff region %d" % key[1] if key[0] == "power_diff" else
             "vector category %d" % key[1], [row])
    line("power_diff, all regions", [r for r in rows if r[0][0] == "power_diff"])
    line("vector, all categories", [r for r in rows if r[0][0] == "vector"])
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("model", help="print the model's counts")
    p.add_argument("--out", help="write them to this file")
    p.add_argument("--check", metavar="COUNTS", help="fail unless COUNTS holds them")
    p = sub.add_parser("design", help="design the tables from counts")
    p.add_argument("counts")
    p.add_argument("--out", help="source to write (default common/code_tables_data.h)")
    p = sub.add_parser("check", help="fail unless the source is the design of the counts")
    p.add_argument("counts")
    p.add_argument("source", nargs="?")
    p = sub.add_parser("report", help="average lengths and entropies under counts")
    p.add_argument("counts")
    p.add_argument("--source", help="tables to judge (default common/code_tables_data.h)")
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    default_source = os.path.join(root, "common", "code_tables_data.h")

    if args.command == "model":
        counts, comments = model_counts()
        if args.check:
            # The model is floating point; allow for libraries that round
            # differently in the last place.
            old = read_counts(args.check)
            for key in code_keys():
                for a, b in zip(counts[key], old[key]):
                    if abs(a - b) > 1 + a // 10 ** 6:
                        print("%s differs from the model at %s %d" % (args.check, *key))
                        return 1
            print("model counts reproduced")
            return 0
        if args.out:
            with open(args.out, "w") as f:
                write_counts(counts, comments, f)
        else:
            write_counts(counts, comments, sys.stdout)
        return 0
    counts = read_counts(args.counts)
    if args.command == "report":
        with open(args.source or default_source) as f:
            print(report(parse_source(f.read()), counts))
        return 0
    name = os.path.relpath(os.path.abspath(args.counts), root)
    try:
        tables = design(counts)
    except DesignError as e:
        sys.exit("design failed: %s" % e)
    if args.command == "design":
        with open(args.out or default_source, "w") as f:
            f.write(render(tables, name))
        return 0
    source = args.source or default_source
    with open(source) as f:
        if f.read() != render(tables, name):
            print("%s differs from the design of %s" % (source, name))
            return 1
    print("tables reproduced from %s" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
