#!/usr/bin/env python3
"""Writes bigint_vectors.inc: big-integer test vectors computed with
Python's own integers. Values are written as an optional "-" and upper-case
hex, so no expected value passes through the decimal parser under test.
A signed zero is kept as (negative, magnitude) throughout.

Run from anywhere: python3 tests/runtime/bigint/bigint_vectors.py
"""

import os
import random

SEED = 20240611
LIMB = 31
rng = random.Random(SEED)


# ---- signed values as (negative, magnitude) ---------------------------------

def sv(v, neg=None):
    return (v < 0 if neg is None else neg, abs(v))


def val(x):
    return -x[1] if x[0] else x[1]


def hx(x):
    return ("-" if x[0] else "") + format(x[1], "X")


def add(a, b):
    if a[0] == b[0]:
        return (a[0], a[1] + b[1])
    if a[1] >= b[1]:  # the larger magnitude's sign, a tie goes to a
        return (a[0], a[1] - b[1])
    return (b[0], b[1] - a[1])


def sub(a, b):
    return add(a, (not b[0], b[1]))


def mul(a, b):
    return (a[0] != b[0], a[1] * b[1])


def divmod_e(a, b):
    q, r = divmod(a[1], b[1])
    if a[0] and r:
        q += 1
        r = b[1] - r
    qneg = b[0] if not a[0] else (not b[0])
    result = ((qneg, q), (False, r))
    # A = Q * B + R with 0 <= R < |B|
    assert val(a) == val(result[0]) * val(b) + r
    return result


def compare(a, b):
    return "L" if a[1] > b[1] else "S" if a[1] < b[1] else "E"


def gcd_signed(a, b):
    if a[1] == b[1]:
        return a
    if a[1] < b[1]:
        return gcd_signed(b, a)
    x, y, steps = a[1], b[1], 0
    while y:
        x, y = y, x % y
        steps += 1
    return (a[0] if steps == 0 else b[0] if steps == 1 else False, x)


def lcm_signed(a, b):
    g = gcd_signed(a, b)
    p = mul(a, b)
    if g[1] == 0:
        return p
    q, r = divmod_e(p, g)
    assert r[1] == 0
    return q


def jacobi(a, n):
    assert n > 0 and n % 2 == 1
    a %= n
    if a == 0:  # A mod N = 0 gives 0, also for N = 1
        return 0
    j = 1
    while a:
        while a % 2 == 0:
            a //= 2
            if n % 8 in (3, 5):
                j = -j
        a, n = n, a
        if a % 4 == 3 and n % 4 == 3:
            j = -j
        a %= n
    return j if n == 1 else 0


def is_prime(n):
    if n < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47):
        z = pow(a, d, n)
        if z in (1, n - 1):
            continue
        for _ in range(s - 1):
            z = z * z % n
            if z == n - 1:
                break
        else:
            return False
    return True


def random_prime(bits, residue4=None):
    while True:
        p = rng.getrandbits(bits) | (1 << (bits - 1)) | 1
        if residue4 is not None and p % 4 != residue4:
            continue
        if is_prime(p):
            return p


# ---- operands ---------------------------------------------------------------

SPECIAL_LIMBS = [0, 1, 2, 1 << 30, (1 << 31) - 1, (1 << 31) - 2, (1 << 30) - 1]


def structured(limbs):
    """A value whose limbs come mostly from the edge values."""
    v = 0
    for i in range(limbs):
        limb = rng.choice(SPECIAL_LIMBS) if rng.random() < 0.7 else rng.getrandbits(LIMB)
        v |= limb << (LIMB * i)
    return v


def operand():
    kind = rng.random()
    if kind < 0.15:
        bits = rng.choice([1, 30, 31, 32, 61, 62, 63, 93, 124, 155, 186])
        v = rng.choice([1 << bits, (1 << bits) - 1, (1 << bits) + 1])
    elif kind < 0.45:
        v = structured(rng.randint(1, 12))
    elif kind < 0.55:
        v = rng.choice([0, 1, 2, 3, 5, 7, 10000, 9999])
    else:
        v = rng.getrandbits(rng.choice([8, 31, 40, 62, 64, 100, 200, 333, 500, 1000]))
    return (rng.random() < 0.4, v)  # zero gets either sign too


def divisor_top_limb_one():
    k = rng.randint(1, 6)
    return (rng.random() < 0.3, (1 << (LIMB * k)) | rng.getrandbits(LIMB * k))


# ---- tables -----------------------------------------------------------------

def c_str(s):
    return '"' + s + '"' if s is not None else "nullptr"


def table(name, struct, fields, rows):
    out = [f"struct {struct} {{"]
    for f in fields:
        out.append(f"  {f};")
    out.append("};")
    out.append(f"inline const {struct} {name}[] = {{")
    for row in rows:
        out.append("    {" + ", ".join(row) + "},")
    out.append("};")
    return "\n".join(out)


def arith_rows():
    pairs = [(operand(), operand()) for _ in range(260)]
    pairs += [(operand(), divisor_top_limb_one()) for _ in range(40)]
    # Limb boundaries by hand: 2^31 - 1 + 1, 2^62, 2^31 * 2^31.
    pairs += [((False, (1 << 31) - 1), (False, 1)), ((False, 1 << 62), (False, (1 << 31) - 1)),
              ((False, 1 << 31), (False, 1 << 31)), ((True, 1 << 62), (False, 1 << 31))]
    # Quotient limbs that need the estimate corrected and the add-back.
    for _ in range(40):
        b = structured(rng.randint(2, 5)) | (1 << (LIMB * rng.randint(1, 4)))
        q = structured(rng.randint(1, 4))
        a = b * q + rng.choice([0, 1, b - 1, rng.randrange(b)])
        pairs.append(((rng.random() < 0.3, a), (rng.random() < 0.3, b)))
    rows = []
    for a, b in pairs:
        quotient = remainder = None
        if b[1] != 0:
            q, r = divmod_e(a, b)
            quotient, remainder = hx(q), hx(r)
        rows.append([c_str(hx(a)), c_str(hx(b)), c_str(hx(add(a, b))), c_str(hx(sub(a, b))),
                     c_str(hx(mul(a, b))), c_str(hx((False, a[1] * a[1]))), c_str(quotient),
                     c_str(remainder), f"'{compare(a, b)}'"])
    return rows


def square_rows():
    rows = []
    for k in range(1, 9):
        v = (1 << (LIMB * k)) - 1
        rows.append([c_str(hx((True, v))), c_str(hx((False, v * v)))])
    for _ in range(30):
        v = structured(rng.randint(1, 20))
        rows.append([c_str(hx((False, v))), c_str(hx((False, v * v)))])
    return rows


def shift_rows():
    rows = []
    for _ in range(60):
        a = operand()
        m = a[1]
        shl_limb = (a[0], m << LIMB)
        rows.append([c_str(hx(a)), c_str(hx((a[0], m << 1))), c_str(hx((a[0], m >> 1))),
                     c_str(hx(shl_limb)), c_str(hx((a[0], m >> LIMB)))])
    return rows


def small_rows():
    rows = []
    for _ in range(80):
        a = operand()
        d = rng.choice([1, 2, 3, 10, 10000, (1 << 31) - 1, 1 << 31, (1 << 32) - 1, rng.getrandbits(32) | 1,
                        rng.getrandbits(16) | 1])
        q, r = divmod_e(a, (False, d))
        rows.append([c_str(hx(a)), f"{d}u", c_str(hx((a[0], a[1] * d))), c_str(hx(q)), f"{r[1]}u",
                     c_str(hx((a[0], a[1] // d))), f"{a[1] % d}u"])
    return rows


def powmod_rows():
    moduli = [(1 << 31) - 1, (1 << 61) + 1, (1 << 93) - 1, 3, 7, 497, 1 << 31, (1 << 62) - 2]
    for bits in (40, 100, 255, 512, 1024, 2048):
        moduli.append(rng.getrandbits(bits) | (1 << (bits - 1)) | 1)  # odd
    for bits in (40, 255, 1024, 2048):
        moduli.append((rng.getrandbits(bits) | (1 << (bits - 1))) & ~1)  # even
    rows = []
    for m in moduli:
        mb = m.bit_length()
        cases = [(rng.getrandbits(mb + 10), rng.getrandbits(mb)),
                 (rng.getrandbits(mb), rng.getrandbits(rng.choice([1, 5, 64]))),
                 (-rng.getrandbits(mb // 2 + 1), rng.getrandbits(40)),
                 (0, 0), (rng.getrandbits(mb), 0), (m * rng.randint(1, 5), rng.getrandbits(20)),
                 (m - 1, 2), (rng.getrandbits(mb), -rng.getrandbits(30))]
        for a, e in cases:
            mm = (rng.random() < 0.2, m)
            base = a % m
            power_mod = 0 if base == 0 else pow(a, abs(e), m)  # a base divisible by M gives 0
            general = power_mod if m % 2 else pow(a, abs(e), m)  # odd moduli go to the Montgomery form
            rows.append([c_str(hx(sv(a))), c_str(hx(sv(e))), c_str(hx(mm)), c_str(hx((False, power_mod))),
                         c_str(hx((False, general)))])
    return rows


def inverse_rows():
    rows = []
    moduli = [7, 4, 1, 2, (1 << 31) - 1, (1 << 61) + 1, (1 << 127) - 1, rng.getrandbits(300) | 1,
              rng.getrandbits(512), rng.getrandbits(1024) | 1]
    for m in moduli:
        for a in [3, 2, -1, 0, 1, rng.getrandbits(m.bit_length() + 5), -rng.getrandbits(m.bit_length()),
                  m - 1, m + 1]:
            try:
                inv = pow(a, -1, m)
                expected = c_str(hx((False, inv)))
            except ValueError:
                expected = "nullptr"
            rows.append([c_str(hx(sv(a))), c_str(hx((False, m))), expected])
    return rows


def gcd_rows():
    rows = []
    hand = [((False, 12), (False, 8)), ((False, 12), (True, 4)), ((True, 12), (False, 8)), ((False, 0), (False, 9)),
            ((False, 0), (False, 0)), ((True, 0), (False, 0)), ((True, 5), (False, 5)), ((False, 9), (True, 0))]
    pairs = hand + [(operand(), operand()) for _ in range(60)]
    for _ in range(30):
        g = rng.getrandbits(rng.choice([5, 40, 100]))
        pairs.append(((rng.random() < 0.3, g * rng.getrandbits(200)), (rng.random() < 0.3, g * rng.getrandbits(150))))
    for a, b in pairs:
        rows.append([c_str(hx(a)), c_str(hx(b)), c_str(hx(gcd_signed(a, b))), c_str(hx(lcm_signed(a, b)))])
    return rows


def jacobi_rows():
    rows = []
    ns = [7, 9, 15, 21, 1, 3, 10007, (1 << 61) - 1, (1 << 127) - 1, 3 * 3 * 5 * 7]
    ns += [rng.getrandbits(b) | 1 for b in (31, 62, 100, 300, 1000)]
    for n in ns:
        for a in [2, 3, 14, -1, -3, 0, n, 3 * n + 1, rng.getrandbits(n.bit_length() + 3),
                  -rng.getrandbits(n.bit_length() + 3), rng.getrandbits(20)]:
            rows.append([c_str(hx(sv(a))), c_str(hx((False, n))), str(jacobi(a, n))])
    return rows


def sqrt_rows():
    rows = []
    primes = [7, 13, 17, 10007, (1 << 61) - 1, (1 << 127) - 1, random_prime(100, 3), random_prime(256, 1),
              random_prime(521)]
    # Primes with a large power of two in p - 1 (long Tonelli-Shanks runs).
    for s in (10, 40):
        while True:
            p = (rng.getrandbits(60) << s) + 1
            if is_prime(p):
                primes.append(p)
                break
    for p in primes:
        for _ in range(4):
            x = rng.randrange(1, p)
            a = x * x % p
            if rng.random() < 0.3:
                a -= p * rng.randint(1, 3)  # a negative representative
            rows.append([c_str(hx(sv(a))), c_str(hx((False, p))), "true"])
        while True:
            a = rng.randrange(2, p) if p > 3 else 3
            if jacobi(a, p) == -1:
                break
        rows.append([c_str(hx(sv(a))), c_str(hx((False, p))), "false"])
    return rows


def decimal_rows():
    rows = []
    values = [(False, 0), (True, 0), (False, 10000), (True, 1), (False, 9999), (False, 10 ** 9), (False, 10 ** 9 - 1),
              (False, (1 << 31) - 1), (False, 1 << 31), (True, 10 ** 40), (False, 10 ** 18 + 7)]
    values += [operand() for _ in range(40)]
    values += [(rng.random() < 0.5, rng.getrandbits(2048)) for _ in range(3)]
    for v in values:
        text = ("-" if v[0] else "") + str(v[1])
        rows.append([c_str(hx(v)), c_str(text)])
    return rows


def power_rows():
    rows = []
    for _ in range(25):
        a = operand()
        a = (a[0], a[1] % (1 << 200))
        e = rng.choice([0, 1, 2, 3, 4, 7, 8, 15, 16, 31, 33])
        r = (a[0] and e % 2 == 1, a[1] ** e)
        rows.append([c_str(hx(a)), c_str(hx((rng.random() < 0.3, e))), c_str(hx(r))])
    return rows


def mod_rows():
    rows = []
    for _ in range(40):
        a, b = operand(), operand()
        m = rng.choice([(1 << 31) - 1, 1 << 31, 10007, rng.getrandbits(100) | 1, rng.getrandbits(300) | 2])
        mm = (rng.random() < 0.2, m)
        rows.append([c_str(hx(a)), c_str(hx(b)), c_str(hx(mm)), c_str(hx((False, (val(a) + val(b)) % m))),
                     c_str(hx((False, val(a) * val(b) % m))), c_str(hx((False, val(a) * val(a) % m)))])
    return rows


def montgomery_parameters(m):
    k = (m.bit_length() + LIMB - 1) // LIMB
    top = m >> (LIMB * (k - 1))
    mask = (1 << LIMB) - 1 if top >> 30 else (1 << top.bit_length()) - 1
    return k, mask, (1 << (LIMB * (k - 1))) * (mask + 1)


def low_bits_rows():
    rows = []
    for _ in range(40):
        m = rng.getrandbits(rng.choice([20, 31, 62, 100, 200])) | 1
        k, mask, r = montgomery_parameters(m)
        a = (rng.random() < 0.2, rng.getrandbits(rng.choice([10, 31 * k - 5, 31 * k, 31 * k + 40])))
        b = (rng.random() < 0.2, rng.getrandbits(rng.choice([10, 31 * k, 31 * k + 40])))
        a_limbs = max(1, (a[1].bit_length() + LIMB - 1) // LIMB)
        low_a = a if a_limbs < k else (False, a[1] % r)  # a shorter record is copied with its sign
        low_product = (a[0] != b[0], a[1] * b[1] % r)
        rows.append([c_str(hx(a)), c_str(hx(b)), f"{k}u", f"{mask}u", c_str(hx(low_a)), c_str(hx(low_product))])
    # Limb k - 1 of a zero under a longer a (2^62 with k = 2 first), and a
    # top limb the mask clears: the low part is shorter than k limbs.
    full = (1 << LIMB) - 1
    fixed = [(1 << 62, 2, full), (-(1 << 62), 2, full), ((1 << 62) + 5, 2, 0xFF), ((1 << 93) | 7, 3, full),
             ((1 << 124) | (1 << 31), 3, full), ((1 << 40) | 9, 2, 0xFF)]
    for v, k, mask in fixed:
        a, b = sv(v), (False, 3)
        r = (1 << (LIMB * (k - 1))) * (mask + 1)
        rows.append([c_str(hx(a)), c_str(hx(b)), f"{k}u", f"{mask}u", c_str(hx((False, a[1] % r))),
                     c_str(hx((a[0], a[1] * b[1] % r)))])
    return rows


def montgomery_rows():
    rows = []
    moduli = [(1 << 31) - 1, (1 << 61) + 1, 3 ** 20, 497, 7] + [rng.getrandbits(b) | 1 for b in (40, 93, 124, 300, 1000)]
    for m in moduli:
        k, mask, r = montgomery_parameters(m)
        n_prime = r - pow(m, -1, r)
        for t in [0, rng.randrange(m * r), rng.randrange(m), m * r - 1, r]:
            z = t * pow(r, -1, m) % m
            rows.append([c_str(hx((False, t))), c_str(hx((False, m))), c_str(hx((False, n_prime))), f"{k}u",
                         f"{mask}u", c_str(hx((False, z)))])
    return rows


SMALL_ODD_PRIMES = [p for p in range(3, 10000, 2) if is_prime(p)]


def next_prime_rows():
    rows = []
    starts = [0, 1, 10005, 10006, 1 << 31, 1 << 64, rng.getrandbits(100), rng.getrandbits(512) | (1 << 511),
              rng.getrandbits(1024) | (1 << 1023)]
    for n in starts:
        c = n + 2 if n % 2 else n + 3
        while any(c % p == 0 for p in SMALL_ODD_PRIMES) or not is_prime(c):
            c += 2
        rows.append([c_str(hx((False, n))), c_str(hx((False, c)))])
    return rows


def main():
    header = "\n".join([
        "// Generated by tests/runtime/bigint/bigint_vectors.py (seed %d); do not edit." % SEED,
        "// Values: an optional \"-\" (a sign, kept on zero too) and upper-case hex.",
        "#pragma once",
        "",
        "#include <cstdint>",
    ])
    parts = [
        header,
        table("kArithVectors", "ArithVector",
              ["const char* a", "const char* b", "const char* sum", "const char* difference",
               "const char* product", "const char* square_of_a", "const char* quotient",
               "const char* remainder", "char compare"], arith_rows()),
        table("kSquareVectors", "SquareVector", ["const char* a", "const char* square"], square_rows()),
        table("kShiftVectors", "ShiftVector",
              ["const char* a", "const char* left_bit", "const char* right_bit", "const char* left_limb",
               "const char* right_limb"], shift_rows()),
        table("kSmallVectors", "SmallVector",
              ["const char* a", "std::uint32_t d", "const char* product", "const char* quotient",
               "std::uint32_t remainder", "const char* in_place_quotient", "std::uint32_t in_place_remainder"],
              small_rows()),
        table("kPowerModVectors", "PowerModVector",
              ["const char* a", "const char* e", "const char* m", "const char* power_mod",
               "const char* general"], powmod_rows()),
        table("kInverseVectors", "InverseVector", ["const char* a", "const char* m", "const char* inverse"],
              inverse_rows()),
        table("kGcdVectors", "GcdVector", ["const char* a", "const char* b", "const char* gcd", "const char* lcm"],
              gcd_rows()),
        table("kJacobiVectors", "JacobiVector", ["const char* a", "const char* n", "int j"], jacobi_rows()),
        table("kSqrtVectors", "SqrtVector", ["const char* a", "const char* p", "bool residue"], sqrt_rows()),
        table("kDecimalVectors", "DecimalVector", ["const char* value", "const char* text"], decimal_rows()),
        table("kPowerVectors", "PowerVector", ["const char* a", "const char* e", "const char* power"], power_rows()),
        table("kModVectors", "ModVector",
              ["const char* a", "const char* b", "const char* m", "const char* sum", "const char* product",
               "const char* square_of_a"], mod_rows()),
        table("kLowBitsVectors", "LowBitsVector",
              ["const char* a", "const char* b", "std::size_t k", "std::uint32_t mask", "const char* low_a",
               "const char* low_product"], low_bits_rows()),
        table("kMontgomeryVectors", "MontgomeryVector",
              ["const char* t", "const char* m", "const char* n_prime", "std::size_t k", "std::uint32_t mask",
               "const char* reduced"], montgomery_rows()),
        table("kNextPrimeVectors", "NextPrimeVector", ["const char* n", "const char* next"], next_prime_rows()),
    ]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bigint_vectors.inc")
    with open(path, "w") as f:
        f.write("\n\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
