"""Writes the small ONNX models of the model and analysis tests into a folder.

yunet_one.onnx      the detector's tensor contract; one strong cell on the
                    stride-16 grid, everything else zero
yunet_no_kps.onnx   the same without the stride-32 keypoint output
lm_plain.onnx       the landmark contract: a fixed mesh, no presence output
lm_logit.onnx       the same mesh and a presence logit of 2 as "Identity_1"
lm_no_mesh.onnx     only a 10-value output
lm_logit_low.onnx   the mesh with a presence just below one half (logit -0.02)
lm_logit_high.onnx  the mesh with a presence just above one half (logit 0.02)
lm_bright.onnx      the mesh with a presence logit of 20 x (crop mean - 0.5):
                    a face on a bright crop, none on a dark one
yunet_two.onnx      yunet_one's cell and a larger one on the stride-32 grid
broken.onnx         not a model
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def save(name, inputs, outputs):
    nodes, inits, infos = [], [], []
    for oname, value in outputs:
        value = np.asarray(value, dtype=np.float32)
        inits.append(numpy_helper.from_array(value, name=oname + "_c"))
        nodes.append(helper.make_node("Identity", [oname + "_c"], [oname]))
        infos.append(helper.make_tensor_value_info(oname, TensorProto.FLOAT, list(value.shape)))
    graph = helper.make_graph(nodes, name, inputs, infos, initializer=inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(out, name))


def yunet(name, drop=None, second=False):
    inputs = [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 640, 640])]
    outputs = []
    for s in (8, 16, 32):
        n = 640 // s
        cls = np.zeros((1, n * n, 1))
        obj = np.zeros((1, n * n, 1))
        bbox = np.zeros((1, n * n, 4))
        kps = np.zeros((1, n * n, 10))
        if s == 16:
            i = 10 * n + 20  # row 10, column 20
            cls[0, i, 0] = 0.81
            obj[0, i, 0] = 1.0
            bbox[0, i] = [0.5, 0.25, np.log(4.0), np.log(5.0)]
            kps[0, i] = [-1, -1, 1, -1, 0, 0, -1, 1, 1, 1]
        if s == 32 and second:
            i = 12 * n + 5  # row 12, column 5: a 160 x 192 box at (176, 400)
            cls[0, i, 0] = 0.81
            obj[0, i, 0] = 1.0
            bbox[0, i] = [0.5, 0.5, np.log(5.0), np.log(6.0)]
            kps[0, i] = [-1, -1, 1, -1, 0, 0, -1, 1, 1, 1]
        for prefix, v in (("cls_", cls), ("obj_", obj), ("bbox_", bbox), ("kps_", kps)):
            if prefix + str(s) != drop:
                outputs.append((prefix + str(s), v))
    save(name, inputs, outputs)


def mesh():
    # Point j sits on a 64-pixel square around the crop centre; the two iris
    # centres lie level, left and right of it.
    pts = np.zeros((478, 3))
    for j in range(468):
        a = 2 * np.pi * j / 468
        pts[j] = [128 + 64 * np.sign(np.cos(a)) * min(1, abs(np.cos(a)) * 2),
                  128 + 64 * np.sign(np.sin(a)) * min(1, abs(np.sin(a)) * 2), j % 7 - 3]
    pts[:468:117] = [[64, 64, 1], [192, 64, 1], [192, 192, 1], [64, 192, 1]]
    pts[468:473] = [100, 120, 0]
    pts[473:478] = [156, 120, 0]
    return pts.reshape(1, 1434)


lm_in = [helper.make_tensor_value_info("input_12", TensorProto.FLOAT, [1, 256, 256, 3])]
yunet("yunet_one.onnx")
yunet("yunet_no_kps.onnx", drop="kps_32")
save("lm_plain.onnx", lm_in, [("Identity", mesh())])
save("lm_logit.onnx", lm_in, [("Identity", mesh()), ("Identity_1", [[2.0]]), ("Identity_2", [[0.5]])])
save("lm_no_mesh.onnx", lm_in, [("Identity", np.zeros((1, 10)))])
yunet("yunet_two.onnx", second=True)
for name, logit in (("lm_logit_low.onnx", -0.02), ("lm_logit_high.onnx", 0.02)):
    save(name, lm_in, [("Identity", mesh()), ("Identity_1", [[logit]])])


def bright():
    mesh_c = numpy_helper.from_array(np.asarray(mesh(), dtype=np.float32), name="mesh_c")
    half = numpy_helper.from_array(np.asarray(0.5, dtype=np.float32), name="half")
    gain = numpy_helper.from_array(np.asarray(20.0, dtype=np.float32), name="gain")
    shape = numpy_helper.from_array(np.asarray([1, 1], dtype=np.int64), name="shape")
    nodes = [
        helper.make_node("Identity", ["mesh_c"], ["Identity"]),
        helper.make_node("ReduceMean", ["input_12"], ["mean"], keepdims=0),
        helper.make_node("Sub", ["mean", "half"], ["centred"]),
        helper.make_node("Mul", ["centred", "gain"], ["logit"]),
        helper.make_node("Reshape", ["logit", "shape"], ["Identity_1"]),
    ]
    outputs = [helper.make_tensor_value_info("Identity", TensorProto.FLOAT, [1, 1434]),
               helper.make_tensor_value_info("Identity_1", TensorProto.FLOAT, [1, 1])]
    graph = helper.make_graph(nodes, "lm_bright", lm_in, outputs, initializer=[mesh_c, half, gain, shape])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(out, "lm_bright.onnx"))


bright()
with open(os.path.join(out, "broken.onnx"), "wb") as f:
    f.write(b"not an onnx model\n")
