"""Protocol-buffer wire bytes, written by hand with the standard library,
for the tiny stand-in models the tests build."""


def varint(n):
    out = bytearray()
    n &= (1 << 64) - 1  # negative int64 values go as ten-byte varints
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def key(field, wire):
    return varint((field << 3) | wire)


def int_field(field, value):
    return key(field, 0) + varint(value)


def bytes_field(field, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    return key(field, 2) + varint(len(data)) + data
