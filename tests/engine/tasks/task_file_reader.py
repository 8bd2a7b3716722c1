"""Reads a tasks file on its own, by the 253-byte record layout, and prints
one line per slot: slot, created, modified, flags, target id, run state, the
identity in hex (trailing zeros dropped), the name and the target text, tab
separated. A last line "size N" gives the file size; a size that is not a
whole number of records makes it exit with 1."""

import os
import struct
import sys

RECORD = struct.Struct("<I64s60sIB64s32sIIIIII")
assert RECORD.size == 253


def text(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


def main(path):
    data = open(path, "rb").read()
    for slot in range(len(data) // RECORD.size):
        (target, name, identity, flags, run_state, reserved, target_text,
         created, modified, start, end, day_value, count) = RECORD.unpack_from(data, slot * RECORD.size)
        print("\t".join([str(slot), str(created), str(modified), str(flags), str(target), str(run_state),
                         identity.rstrip(b"\0").hex() or "-", text(name) or "-", text(target_text) or "-"]))
    print("size %d" % len(data))
    return 0 if len(data) % RECORD.size == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]) if os.path.exists(sys.argv[1]) else 2)
