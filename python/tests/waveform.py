"""The simulated device's signals as functions of the absolute sample number s
(the device's own model, written again here so the tests check the driver
against it rather than against themselves):

    A/D channel c (1..16):  (c - 9) x 200,000,000 + 100,000 x (s mod 1000)
    counter k (1..2):       s x (1, 1000)[k - 1] modulo 2^32, as a signed 32-bit value
    DI port:                s modulo 2^bits (2 bits unless the device says otherwise)

and the scales of the three sample formats."""

import numpy as np

AD_FULL_SCALE = 1_966_080_000.0
COUNTER_SCALE = 2.0 ** 31
COUNTER_STEP = {1: 1, 2: 1000}


def ad_raw(channel, s):
    s = np.asarray(s, dtype=np.int64)
    return (channel - 9) * 200_000_000 + 100_000 * (s % 1000)


def counter_raw(counter, s):
    s = np.asarray(s, dtype=np.uint64)
    word = (s * np.uint64(COUNTER_STEP[counter])) & np.uint64(0xFFFFFFFF)
    return word.astype(np.uint32).view(np.int32).astype(np.int64)


def di_word(s, bits=2):
    return (np.asarray(s, dtype=np.uint64) & np.uint64((1 << bits) - 1)).astype(np.uint32)


def expected(kind, channel, s, sample_format=0, limits=None):
    """The value the driver delivers for a signal at samples s. limits: (low,
    high) of the channel for the engineering format."""
    if kind == "ai":
        norm = ad_raw(channel, s) / AD_FULL_SCALE
        volts = norm * 10.0
    else:
        norm = counter_raw(channel, s) / COUNTER_SCALE
        volts = norm * COUNTER_SCALE
    if sample_format == 0:
        return norm
    if sample_format == 1:
        return volts
    low, high = limits
    m = (high - low) / 2
    return m * norm + (m + low)


def first_sample(counter1_value, sample_format=0):
    """The sample number that counter 1 (which counts samples) names."""
    raw = counter1_value if sample_format == 1 else counter1_value * COUNTER_SCALE
    return int(round(raw)) & 0xFFFFFFFF
