"""Pieces of the literal references that MAR and MNAR share: the missing marker, the
rate cap and its warning, the exceptions a call ends with, IEEE division, the decimal
form of a float, the unsigned 32-bit conversions, and the orderings of the value modes."""

import math
import struct
from decimal import Decimal

from .rng import total_order_key

MISSING = struct.unpack("<d", struct.pack("<Q", 0x7FF8000000000000))[0]
RATE_WARNING = "Warning: Missing rate too high to ensure MAR properties! Maximum missing rate: "


class Fault(Exception):
    """An internal fault of the call, with its message."""


class CallError(Exception):
    """An error of the call: `kind` names the extension's exception ("ValueError" or
    "RuntimeError"), the message is its text."""

    def __init__(self, kind, message):
        super().__init__(message)
        self.kind = kind
        self.message = message


class Stalled(Exception):
    """The reference gave up on a call that would take it too long to follow; such
    calls are left out of comparisons."""


def decimal_form(x):
    """Shortest round-trip digits, positional, no exponent; "2" for 2.0, "-0", "NaN", "inf"."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    if x == 0:
        return "-0" if math.copysign(1.0, x) < 0 else "0"
    text = format(Decimal(repr(x)), "f")
    return text.rstrip("0").rstrip(".") if "." in text else text


def ieee_div(a, b):
    """a / b in IEEE arithmetic (Python raises on division by zero)."""
    if b != 0:
        return a / b
    if a == 0 or math.isnan(a):
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


def capped_rate(rate, cap, cols, warned):
    """The rate a call works with: above cap - cap / cols it is lowered to that limit,
    and the warning is added to `warned`."""
    limit = cap - ieee_div(cap, float(cols))
    if rate > limit:
        warned.append(RATE_WARNING + decimal_form(limit))
        return limit
    return rate


def to_u32(x):
    """Truncation toward zero after clamping at 0 (NaN gives 0), saturating at 4294967295."""
    if math.isnan(x) or x <= 0:
        return 0
    if x >= 4294967295:
        return 4294967295
    return int(x)


def ceil_u32(x):
    """ceil(x) as an unsigned 32-bit count: NaN and negatives give 0, saturating."""
    if math.isnan(x) or x <= 0:
        return 0
    if math.isinf(x):
        return 4294967295
    return to_u32(float(math.ceil(x)))


def replaces(mode, best, candidate, sample):
    """The ordering of the mode says "greater": the candidate becomes the best."""
    if mode == "MAX":
        return total_order_key(best) < total_order_key(candidate)
    if mode == "MIN":
        return total_order_key(candidate) < total_order_key(best)
    db = (best - sample) * (best - sample)
    dc = (candidate - sample) * (candidate - sample)
    return total_order_key(dc) < total_order_key(db)
