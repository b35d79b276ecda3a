"""Writes a one-node ONNX model: y = x + 1 for a float [1, 3] input."""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

one = numpy_helper.from_array(np.ones((1, 3), dtype=np.float32), name="one")
graph = helper.make_graph(
    [helper.make_node("Add", ["x", "one"], ["y"])],
    "add_one",
    [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3])],
    [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 3])],
    initializer=[one],
)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 8
onnx.checker.check_model(model)
onnx.save(model, sys.argv[1])
