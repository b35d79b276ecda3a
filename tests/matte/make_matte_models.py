"""Writes small ONNX models with the matting models' tensor contracts.

modnet_red.onnx      [1,3,h,w] in (v-0.5)*2 -> [1,1,h,w]: the red plane back in 0..1
birefnet_unit.onnx   [1,3,1024,1024] ImageNet-normalised -> the red plane in 0..1
birefnet_logit.onnx  the same input -> (red - 0.5) * 20, values outside 0..1
vitmatte_red.onnx    [1,4,h,w] -> [1,1,h,w]: the red plane back in 0..1
no_input.onnx        a constant output and no input
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def const(name, value):
    return numpy_helper.from_array(np.asarray(value, dtype=np.float32), name=name)


def red_model(name, channels, dims, scale, offset, post=None):
    """output = post(red * scale + offset), red taken as channel 0."""
    inp = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, channels] + dims)
    outp = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1] + dims)
    inits = [const("scale", scale), const("offset", offset),
             numpy_helper.from_array(np.array([0], dtype=np.int64), "starts"),
             numpy_helper.from_array(np.array([1], dtype=np.int64), "ends"),
             numpy_helper.from_array(np.array([1], dtype=np.int64), "axes")]
    nodes = [helper.make_node("Slice", ["input", "starts", "ends", "axes"], ["red"]),
             helper.make_node("Mul", ["red", "scale"], ["scaled"]),
             helper.make_node("Add", ["scaled", "offset"], ["lin" if post else "output"])]
    if post == "clip":
        inits += [const("lo", 0.0), const("hi", 1.0)]
        nodes.append(helper.make_node("Clip", ["lin", "lo", "hi"], ["output"]))
    elif post == "logit":
        inits += [const("half", 0.5), const("gain", 20.0)]
        nodes += [helper.make_node("Sub", ["lin", "half"], ["centred"]),
                  helper.make_node("Mul", ["centred", "gain"], ["output"])]
    graph = helper.make_graph(nodes, name, [inp], [outp], initializer=inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(out, name))


red_model("modnet_red.onnx", 3, ["h", "w"], 0.5, 0.5, "clip")
red_model("birefnet_unit.onnx", 3, [1024, 1024], 0.229, 0.485, "clip")
red_model("birefnet_logit.onnx", 3, [1024, 1024], 0.229, 0.485, "logit")
red_model("vitmatte_red.onnx", 4, ["h", "w"], 0.5, 0.5, "clip")

outp = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, 32, 32])
graph = helper.make_graph([helper.make_node("Identity", ["c"], ["output"])], "no_input", [], [outp],
                          initializer=[const("c", np.zeros((1, 1, 32, 32)))])
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 8
onnx.checker.check_model(model)
onnx.save(model, os.path.join(out, "no_input.onnx"))
