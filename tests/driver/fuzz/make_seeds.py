#!/usr/bin/env python3
"""Writes the seed corpus of the driver fuzz target (layout in tsl2591_fuzz.cpp).

Run from anywhere: python3 tests/driver/fuzz/make_seeds.py
"""
import pathlib
import struct

OUT = pathlib.Path(__file__).resolve().parent / "corpus"

# Device-section control bytes, one per bus call.
OK, FAIL, CHANGE = 0x00, 0x80, 0x40


def u16(v):
    return struct.pack("<H", v)


def seed(mode, script, device=b""):
    assert len(script) < 256
    return bytes([mode, len(script)]) + script + device


def programs(id_byte, control, cycles, device=b""):
    script = bytes([id_byte, control]) + b"".join(u16(c0) + u16(c1) for c0, c1 in cycles)
    return seed(0, script, device)


# Arbitrary-call selectors.
(INIT, READ_LUX, LUX_INT, THRESH, ENABLE, DISABLE, GET_GAIN, SET_GAIN, GET_TIME,
 SET_TIME, CH0, CH1, POKE, COUNTS, LUX_INT_50_200) = range(15)


def ops(*items):
    out = b""
    for it in items:
        if isinstance(it, int):
            out += bytes([it])
        else:
            out += it
    return out


seeds = {
    # Plain cycles in and out of the 50-200 lux window, then darkness.
    "programs-steady": programs(0x50, 0x00, [(1000, 100), (2000, 300), (400, 100), (0, 0)]),
    # Saturation at gain 25x steps down to 1x; the next saturation overflows.
    "programs-saturate": programs(0x50, 0x00, [(65535, 30000), (65535, 0), (40000, 1000)]),
    # Channel 0 saturated beside a dark channel 1: the integration at 1x.
    "programs-dark-ir": programs(0x50, 0x13, [(65535, 0), (36000, 0)]),
    # No sensor answers: every call fails.
    "programs-absent": programs(0x50, 0x00, [(1000, 100)] * 2, bytes([FAIL]) * 64),
    # Time code 0 at the saturation edge, every gain, refused codes, time
    # code 5 with the longest wait, codes 6 and 7 read back from the sensor.
    "calls-edges": seed(1, ops(
        SET_TIME, 0, COUNTS, u16(0x8FFE), u16(0x10), READ_LUX,
        COUNTS, u16(0x8FFF), u16(0x10), SET_GAIN, 0x30, READ_LUX,
        SET_GAIN, 0x40, SET_TIME, 6, SET_GAIN, 0x20, SET_TIME, 5, READ_LUX,
        POKE, 0x01, 0x07, GET_TIME, GET_GAIN, READ_LUX,
        LUX_INT, u16(0), u16(65535), LUX_INT_50_200,
        THRESH, u16(0x1234), u16(0xABCD), ENABLE, DISABLE, CH0, CH1, INIT)),
    # Before TSL2591_Init, with channels changing under the reads: the first
    # cycle saturates at gain 9876x read back from a control register that
    # changes while it is read.
    "calls-mid-read": seed(1, ops(READ_LUX, LUX_INT_50_200, GET_GAIN), bytes([
        OK,                       # enable
        1,                        # INT level
        CHANGE, 0xFF, 0xFF,       # channel 0 latches 0xFFFF
        CHANGE, 0x10, 0x00,       # channel 1 latches 0x0010
        OK,                       # disable
        CHANGE, 0x30,             # control read: gain 9876x
        OK, OK,                   # set gain 428x: read, write
        OK, FAIL, OK, OK,         # integration at 428x: power-up, a failing channel read
        CHANGE, 0x00, 0x02,       # LuxInterrupt: channel 1 reads 512
    ])),
}

OUT.mkdir(exist_ok=True)
for name, data in seeds.items():
    (OUT / name).write_bytes(data)
