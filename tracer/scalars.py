"""How a trace writes one scalar (docs/trace-format.md, "Values"): an integer exactly, a
character as C++ writes it, a floating-point value as the shortest decimal that reads back
as the same value of its type. Plain Python, from numbers and bits that tracer/memory.py
reads through GDB."""

import fractions
import struct

# The largest integer that a page's JavaScript reads exactly from a JSON number.
EXACT_IN_JSON = 2 ** 53 - 1

# The floating-point formats by their size in bytes: (bits of precision, bits of exponent,
# whether the leading bit is stored). x87's long double is 10 bytes, padded to 12 or 16.
FORMATS = {4: (24, 8, False), 8: (53, 11, False), 10: (64, 15, True), 12: (64, 15, True),
           16: (64, 15, True)}

# The characters C++ writes with an escape of its own.
ESCAPES = {0: "\\0", 7: "\\a", 8: "\\b", 9: "\\t", 10: "\\n", 11: "\\v", 12: "\\f",
           13: "\\r", 39: "\\'", 92: "\\\\"}


def integer(number):
    """An integer as JSON: a number where JavaScript reads it exactly, else its decimal text."""
    return number if abs(number) <= EXACT_IN_JSON else {"integer": str(number)}


def character(code, size):
    """A character of `size` bytes with the code `code` (negative for a signed char above
    127): how C++ writes it in quotes, and its code."""
    unsigned = code % (1 << (8 * size))
    if unsigned in ESCAPES:
        text = ESCAPES[unsigned]
    elif size == 1 and unsigned >= 0x80:
        text = "\\x%02x" % unsigned  # a byte of a UTF-8 sequence is no character alone
    elif unsigned <= 0x10FFFF and chr(unsigned).isprintable():
        text = chr(unsigned)
    else:
        text = "\\x%0*x" % (2 * min(size, 2), unsigned)
    return {"char": "'%s'" % text, "code": code}


def floating(bits, size):
    """The text of the floating-point value whose bits, as an integer, are `bits`, in the
    format of `size` bytes: the shortest decimal that reads back as that value, written as
    Python writes a float ("0.1", "3.0", "1e+16"), or "nan", "inf", "-inf"."""
    precision, exponent_bits, explicit = FORMATS[size]
    stored = precision - (0 if explicit else 1)
    negative = bits >> (stored + exponent_bits) & 1
    exponent = bits >> stored & ((1 << exponent_bits) - 1)
    mantissa = bits & ((1 << stored) - 1)
    sign = "-" if negative else ""
    if exponent == (1 << exponent_bits) - 1:
        fraction = mantissa & ((1 << (precision - 1)) - 1)
        return "nan" if fraction else sign + "inf"
    if exponent == 0 and mantissa == 0:
        return sign + "0.0"
    if size == 8:
        return sign + repr(abs(struct.unpack("<d", struct.pack("<Q", bits))[0]))
    bias = (1 << (exponent_bits - 1)) - 1
    if not explicit and exponent:
        mantissa |= 1 << stored
    power = max(exponent, 1) - bias - (precision - 1)
    value = mantissa * fractions.Fraction(2) ** power
    return sign + written(*shortest(value, precision, 1 - bias))


def nearest(value, precision, lowest):
    """The value nearest to the positive `value` in a binary format of `precision` bits whose
    smallest normal exponent is `lowest`, ties to even."""
    power = value.numerator.bit_length() - value.denominator.bit_length()
    if fractions.Fraction(2) ** power > value:
        power -= 1
    unit = fractions.Fraction(2) ** (max(power, lowest) - (precision - 1))
    return round(value / unit) * unit


def shortest(value, precision, lowest):
    """The fewest decimal digits that round back to the positive `value`: (digits, the
    power of ten of the first)."""
    power = (value.numerator.bit_length() - value.denominator.bit_length()) * 3 // 10
    while fractions.Fraction(10) ** power > value:
        power -= 1
    while fractions.Fraction(10) ** (power + 1) <= value:
        power += 1
    count = 1
    while True:
        unit = fractions.Fraction(10) ** (power - count + 1)
        digits = round(value / unit)
        if nearest(digits * unit, precision, lowest) == value:
            if digits == 10 ** count:  # rounded up to the next power of ten
                return "1", power + 1
            return str(digits).rstrip("0") or "0", power
        count += 1


def text(value):
    """The text of a scalar as a trace holds it (an integer, a bool, or one of the forms
    above), as the learner writes it: 42, true, 'A' (with its code where it does not print:
    '\\n' 10), 0.1, an enumerator's name; None for any other value."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if not isinstance(value, dict):
        return None
    if "integer" in value:
        return value["integer"]
    if "char" in value:
        return value["char"] + (" %d" % value["code"] if "\\" in value["char"] else "")
    if "float" in value:
        return value["float"]
    if "enumerator" in value:
        return value["enumerator"]
    return None


def written(digits, power):
    """The decimal digits `digits`, the first at the power of ten `power`, as Python's repr
    writes a float: plainly from 1e-4 to below 1e16, else with an exponent."""
    if -4 <= power < 16:
        if power < 0:
            return "0." + "0" * (-power - 1) + digits
        whole = digits[:power + 1].ljust(power + 1, "0")
        return whole + "." + (digits[power + 1:] or "0")
    mantissa = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    return "%se%s%02d" % (mantissa, "-" if power < 0 else "+", abs(power))
