#!/usr/bin/env python3
"""Writes the tiny dust and scratch models the tests embed in place of the
real ones, with the Python standard library alone.

Each ONNX model is one 1x1 convolution that passes one channel through:
dust.onnx gives the red channel, scratches.onnx the green one. Both keep the
worker's tensor contract: input "input", f32 [N,3,512,512]; output "output",
f32 [N,1,512,512]; IR version 8, opset 17. The OpenVINO IR files are
placeholders that only the stand-in OpenVINO reads.

usage: make_tiny_models.py <out-folder>
"""
import os
import struct
import sys

from protobuf_bytes import bytes_field, int_field


FLOAT = 1  # TensorProto.DataType


def dimension(value):
    # TensorShapeProto.Dimension: dim_value = 1, dim_param = 2
    if isinstance(value, str):
        return bytes_field(2, value)
    return int_field(1, value)


def value_info(name, dims):
    shape = b"".join(bytes_field(1, dimension(d)) for d in dims)
    tensor_type = int_field(1, FLOAT) + bytes_field(2, shape)
    type_proto = bytes_field(1, tensor_type)
    return bytes_field(1, name) + bytes_field(2, type_proto)


def conv_model(graph_name, channel):
    weights = [1.0 if c == channel else 0.0 for c in range(3)]
    # TensorProto: dims = 1, data_type = 2, name = 8, raw_data = 9
    initializer = (b"".join(int_field(1, d) for d in (1, 3, 1, 1)) + int_field(2, FLOAT)
                   + bytes_field(8, "weight") + bytes_field(9, struct.pack("<3f", *weights)))
    # AttributeProto: name = 1, ints = 8, type = 20 (INTS = 7)
    kernel = bytes_field(1, "kernel_shape") + int_field(8, 1) + int_field(8, 1) + int_field(20, 7)
    # NodeProto: input = 1, output = 2, name = 3, op_type = 4, attribute = 5
    node = (bytes_field(1, "input") + bytes_field(1, "weight") + bytes_field(2, "output")
            + bytes_field(3, "pick_channel") + bytes_field(4, "Conv") + bytes_field(5, kernel))
    # GraphProto: node = 1, name = 2, initializer = 5, input = 11, output = 12
    graph = (bytes_field(1, node) + bytes_field(2, graph_name) + bytes_field(5, initializer)
             + bytes_field(11, value_info("input", ("N", 3, 512, 512)))
             + bytes_field(12, value_info("output", ("N", 1, 512, 512))))
    # OperatorSetIdProto: domain = 1, version = 2
    opset = bytes_field(1, "") + int_field(2, 17)
    # ModelProto: ir_version = 1, producer_name = 2, graph = 7, opset_import = 8
    return int_field(1, 8) + bytes_field(2, "ostrel-tiny-models") + bytes_field(7, graph) + bytes_field(8, opset)


def placeholder_ir(name):
    xml = ('<?xml version="1.0"?>\n'
           f'<!-- placeholder for the {name} model: read only by the test stand-in of OpenVINO -->\n'
           f'<net name="tiny_{name}" version="11"/>\n').encode("utf-8")
    weights = f"tiny {name} placeholder weights\n".encode("utf-8")
    return xml, weights


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_tiny_models.py <out-folder>")
    film = os.path.join(sys.argv[1], "color_neg")
    for name, channel in (("dust", 0), ("scratches", 1)):
        write(os.path.join(film, f"{name}.onnx"), conv_model(f"tiny_{name}", channel))
        xml, weights = placeholder_ir(name)
        write(os.path.join(film, "openvino", f"{name}_int8.xml"), xml)
        write(os.path.join(film, "openvino", f"{name}_int8.bin"), weights)


if __name__ == "__main__":
    main()
