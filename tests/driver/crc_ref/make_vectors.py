#!/usr/bin/python3
"""Writes crc_vectors.inc: random messages and their CRC-16 for the driver utility tests.

Run with Debian's python3 (python3-crcmod):  /usr/bin/python3 make_vectors.py
The CRC is polynomial 0x8005, initial value 0, no reflection, no final XOR. The generator is
seeded, so the output is the same on every run.
"""
import os
import random

import crcmod

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    crc = crcmod.mkCrcFun(0x18005, initCrc=0, rev=False, xorOut=0)
    assert crc(b"123456789") == 0xFEE8
    rng = random.Random(29)
    lines = ["// Written by make_vectors.py; do not edit.",
             "// { length, bytes..., crc } rows: messages of 1 to 300 bytes."]
    for length in [1, 2, 3, 7, 16, 64, 255, 300] + [rng.randint(1, 300) for _ in range(24)]:
        data = bytes(rng.randrange(256) for _ in range(length))
        body = ", ".join("0x%02X" % b for b in data)
        lines.append("{%d, {%s}, 0x%04X}," % (length, body, crc(data)))
    with open(os.path.join(HERE, "crc_vectors.inc"), "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
