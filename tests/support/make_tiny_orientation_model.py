#!/usr/bin/env python3
"""Writes a tiny stand-in for the orientation model, as ONNX protobuf bytes
built by hand (standard library only).

The graph has the real model's interface: input "input", float32
[N, 3, 384, 384]; output "output", [N, 4]. It averages each colour plane
(ReduceMean over the rows and columns, in double precision between two
Casts), multiplies the three means by a 3 x 4
matrix (MatMul) and adds a bias (Add). With the weights below a solid red,
green, blue or black picture scores highest in class 0, 1, 2 or 3. The tests
hold the same weights to compute the expected scores.

  make_tiny_orientation_model.py OUT [standard|int64|three]

"int64" casts the scores to 64-bit integers; "three" has a 3 x 3 matrix and
three scores.
"""
import struct
import sys

from protobuf_bytes import bytes_field, int_field

WEIGHTS = [  # rows: the red, green and blue means; columns: the classes
    [1.0, 0.0, 0.0, -1.0],
    [0.0, 1.0, 0.0, -1.0],
    [0.0, 0.0, 1.0, -1.0],
]
BIAS = [0.25, 0.125, 0.0625, -0.5]

FLOAT = 1
INT64 = 7
DOUBLE = 11
ATTR_INT = 2
ATTR_INTS = 7


def tensor(name, dims, values):
    out = b"".join(int_field(1, d) for d in dims)
    out += int_field(2, FLOAT)
    out += bytes_field(8, name)
    out += bytes_field(9, struct.pack("<%df" % len(values), *values))
    return out


def attribute_ints(name, values):
    return bytes_field(1, name) + b"".join(int_field(8, v) for v in values) + int_field(20, ATTR_INTS)


def attribute_int(name, value):
    return bytes_field(1, name) + int_field(3, value) + int_field(20, ATTR_INT)


def node(op, inputs, outputs, name, attributes=()):
    out = b"".join(bytes_field(1, i) for i in inputs)
    out += b"".join(bytes_field(2, o) for o in outputs)
    out += bytes_field(3, name)
    out += bytes_field(4, op)
    out += b"".join(bytes_field(5, a) for a in attributes)
    return out


def value_info(name, elem_type, dims):
    shape = b""
    for d in dims:
        dim = bytes_field(2, d) if isinstance(d, str) else int_field(1, d)
        shape += bytes_field(1, dim)
    tensor_type = int_field(1, elem_type) + bytes_field(2, shape)
    return bytes_field(1, name) + bytes_field(2, bytes_field(1, tensor_type))


def model(variant):
    classes = 3 if variant == "three" else 4
    weights = [v for row in WEIGHTS for v in row[:classes]]
    # The planes are averaged in double precision, so that the model's
    # scores are the weights applied to the exact plane means: a float sum
    # of 147,456 values drifts by more than the tests' tolerance.
    nodes = [
        node("Cast", ["input"], ["wide"], "widen", [attribute_int("to", DOUBLE)]),
        node("ReduceMean", ["wide"], ["wide_means"], "mean",
             [attribute_ints("axes", [2, 3]), attribute_int("keepdims", 0)]),
        node("Cast", ["wide_means"], ["means"], "narrow", [attribute_int("to", FLOAT)]),
        node("MatMul", ["means", "weights"], ["products"], "matmul"),
        node("Add", ["products", "bias"], ["scores" if variant == "int64" else "output"], "add"),
    ]
    out_type = FLOAT
    if variant == "int64":
        nodes.append(node("Cast", ["scores"], ["output"], "cast", [attribute_int("to", INT64)]))
        out_type = INT64
    graph = b"".join(bytes_field(1, n) for n in nodes)
    graph += bytes_field(2, "tiny_orientation")
    graph += bytes_field(5, tensor("weights", [3, classes], weights))
    graph += bytes_field(5, tensor("bias", [classes], BIAS[:classes]))
    graph += bytes_field(11, value_info("input", FLOAT, ["N", 3, 384, 384]))
    graph += bytes_field(12, value_info("output", out_type, ["N", classes]))
    opset = bytes_field(1, "") + int_field(2, 12)
    return int_field(1, 7) + bytes_field(2, "ostrel-tests") + bytes_field(7, graph) + bytes_field(8, opset)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    variant = sys.argv[2] if len(sys.argv) == 3 else "standard"
    if variant not in ("standard", "int64", "three"):
        sys.exit("unknown variant " + variant)
    with open(sys.argv[1], "wb") as f:
        f.write(model(variant))


if __name__ == "__main__":
    main()
