"""Tests of the TensorFlow.js graph reader, its NumPy interpreter and the pose network converter
on a small graph model written here (model.json + a .bin of float16-stored weights), built from
the operators of the MoveNet graph: the input's cast and normalisation, fused convolutions with
SAME and VALID padding at strides 1 and 2, depthwise convolutions with and without fused
operations, a resize that doubles its input (its size computed from a shape), additions and the
logistic function.

Run: /usr/bin/python3 test_convert_tfjs.py
"""
import base64
import json
import os
import sys
import tempfile
import unittest

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import convert_movenet as convert  # noqa: E402
import onnxfile  # noqa: E402
import tfjs  # noqa: E402


def _s(text):
    return {"s": base64.b64encode(text.encode()).decode()}


def _ints(values):
    return {"list": {"i": [str(v) for v in values]}}


class GraphWriter:
    """A graph model: nodes in order, weights stored as float16 (float32 in the graph) or int32."""

    def __init__(self):
        self.nodes = []
        self.weights = []   # (name, array, stored dtype)

    def const(self, name, value, dtype="float32"):
        value = np.asarray(value, np.float32 if dtype == "float32" else np.int32)
        self.weights.append((name, value, dtype))
        self.nodes.append({"name": name, "op": "Const", "attr": {}})
        return name

    def node(self, name, op, inputs, **attr):
        self.nodes.append({"name": name, "op": op, "input": list(inputs), "attr": attr})
        return name

    def conv(self, name, x, w, b, stride, padding, fused, depthwise=False):
        op = "FusedDepthwiseConv2dNative" if depthwise else "_FusedConv2D"
        inputs = [x, self.const(name + "/w", w)] + ([self.const(name + "/b", b)] if b is not None else [])
        if not fused:
            op = "DepthwiseConv2dNative" if depthwise else "Conv2D"
            inputs = inputs[:2]
        return self.node(name, op, inputs, strides=_ints([1, stride, stride, 1]), padding=_s(padding),
                         dilations=_ints([1, 1, 1, 1]), fused_ops={"list": {"s": [_s(f)["s"] for f in fused]}})

    def write(self, folder, extra_bytes=b""):
        data = b""
        manifest = []
        for name, value, dtype in self.weights:
            entry = {"name": name, "shape": list(value.shape), "dtype": dtype}
            if dtype == "float32":
                entry["quantization"] = {"dtype": "float16", "original_dtype": "float32"}
                data += value.astype(np.float16).tobytes()
            else:
                data += value.astype(np.int32).tobytes()
            manifest.append(entry)
        with open(os.path.join(folder, "net.bin"), "wb") as f:
            f.write(data + extra_bytes)
        doc = {"format": "graph-model", "modelTopology": {"node": self.nodes},
               "weightsManifest": [{"paths": ["net.bin"], "weights": manifest}]}
        path = os.path.join(folder, "net.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        return path


def small_graph():
    """input [1,H,W,3] int -> (sigmoid head [1,H/4,W/4,1], raw head [1,H/4,W/4,2])."""
    rng = np.random.default_rng(3)
    g = GraphWriter()
    g.node("input", "Placeholder", [])
    g.node("Cast", "Cast", ["input"])
    g.node("sub", "Sub", ["Cast", g.const("mean", [[[[120.0, 110.0, 100.0]]]])])
    g.node("scaled", "Mul", ["sub", g.const("scale", [[[[1 / 60.0, 1 / 60.0, 1 / 60.0]]]])])
    c1 = g.conv("c1", "scaled", rng.normal(0, 0.5, (3, 3, 3, 8)), rng.normal(0, 0.1, 8), 2, "SAME", ["BiasAdd", "Relu6"])
    d1 = g.conv("d1", c1, rng.normal(0, 0.5, (3, 3, 8, 1)), rng.normal(0, 0.1, 8), 2, "SAME", ["BiasAdd", "Relu"],
                depthwise=True)
    c2 = g.conv("c2", d1, rng.normal(0, 0.5, (1, 1, 8, 8)), rng.normal(0, 0.1, 8), 1, "VALID", ["BiasAdd"])
    # Down once more and back up: the size of the resize comes from a shape.
    d2 = g.conv("d2", c2, rng.normal(0, 0.5, (3, 3, 8, 1)), None, 2, "SAME", [], depthwise=True)
    g.node("shape", "Shape", [d2])
    g.node("hw", "StridedSlice", ["shape", g.const("b", [1], "int32"), g.const("e", [3], "int32"),
                                  g.const("s", [1], "int32")], shrink_axis_mask={"i": "0"})
    g.node("size", "Mul", ["hw", g.const("two", [2, 2], "int32")])
    g.node("up", "ResizeBilinear", [d2, "size"], align_corners={"b": False}, half_pixel_centers={"b": True})
    g.node("sum", "AddV2", ["up", c2])
    h1 = g.conv("h1", "sum", rng.normal(0, 0.5, (1, 1, 8, 1)), rng.normal(0, 0.1, 1), 1, "VALID", ["BiasAdd"])
    g.node("Sigmoid", "Sigmoid", [h1])
    g.conv("h2", "sum", rng.normal(0, 0.5, (3, 3, 8, 2)), rng.normal(0, 0.1, 2), 1, "SAME", ["BiasAdd"])
    return g, ["Sigmoid", "h2"]


class TfjsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def test_weights_are_read_from_float16_storage_in_manifest_order(self):
        g, _ = small_graph()
        graph = tfjs.Graph(g.write(self.dir.name))
        for name, value, dtype in g.weights:
            want = value.astype(np.float16).astype(np.float32) if dtype == "float32" else value
            self.assertTrue(np.array_equal(graph.const(name), want), name)

    def test_weight_files_of_the_wrong_length_are_refused(self):
        g, _ = small_graph()
        with self.assertRaisesRegex(tfjs.FormatError, "more than listed"):
            tfjs.Graph(g.write(self.dir.name, extra_bytes=b"\0\0"))
        g.weights.append(("missing", np.zeros(4, np.float32), "float32"))
        path = g.write(self.dir.name)
        with open(os.path.join(self.dir.name, "net.bin"), "r+b") as f:
            f.truncate(os.path.getsize(os.path.join(self.dir.name, "net.bin")) - 4)
        with self.assertRaisesRegex(tfjs.FormatError, "end inside missing"):
            tfjs.Graph(path)

    def test_numpy_interpreter_pads_as_tensorflow_does(self):
        # An asymmetric SAME padding on an even input at stride 2: nothing before, one after.
        self.assertEqual(tfjs.same_padding(8, 3, 2), (0, 1))
        self.assertEqual(tfjs.same_padding(7, 3, 2), (1, 1))
        self.assertEqual(tfjs.same_padding(8, 3, 1), (1, 1))
        x = np.arange(16, dtype=np.float32).reshape(1, 4, 4, 1)
        w = np.zeros((3, 3, 1, 1), np.float32)
        w[0, 0] = 1  # picks the top left of each window
        g = GraphWriter()
        g.node("input", "Placeholder", [])
        g.conv("c", "input", w, None, 2, "SAME", [])
        graph = tfjs.Graph(g.write(self.dir.name))
        (y,) = tfjs.run_numpy(graph, {"input": x}, ["c"])
        # Windows start at rows/columns 0 and 2 (no padding before): values x[0,0], x[0,2]...
        self.assertTrue(np.array_equal(y[0, :, :, 0], [[0, 2], [8, 10]]))

    def test_conversion_matches_the_interpreter_at_two_shapes_as_opencv_runs_it(self):
        g, outputs = small_graph()
        src = g.write(self.dir.name)
        dst = os.path.join(self.dir.name, "out", "Net.mlmodelc", "model.onnx")
        # The file of an older conversion goes once the new one is in place.
        os.makedirs(os.path.dirname(dst))
        with open(os.path.join(os.path.dirname(dst), "model.pt"), "wb") as f:
            f.write(b"old")
        worst, _ = convert.convert(src, dst, [], outputs=outputs, side=32)
        self.assertLess(worst, 1e-4)
        self.assertEqual(os.listdir(os.path.dirname(dst)), ["model.onnx"])
        # The installed file, at another size than the one it was exported at.
        net = onnxfile.load(dst)
        graph = tfjs.Graph(src)
        pics = np.random.default_rng(4).random((2, 3, 64, 96)).astype(np.float32)
        for k in range(2):
            # The network takes the picture turned half a turn and gives its outputs so.
            (got,) = onnxfile.run(net, convert.turned(pics[k:k + 1]), ["heads"])
            self.assertEqual(got.shape, (1, 3, 16, 24))
            wants = tfjs.run_numpy(graph, {"input": pics[k:k + 1].transpose(0, 2, 3, 1) * 255.0}, outputs)
            want = np.concatenate([w.transpose(0, 3, 1, 2) for w in wants], axis=1)
            self.assertLess(np.abs(convert.turned(got) - want).max(), 1e-4)

    def test_a_wrong_conversion_is_not_saved(self):
        g, outputs = small_graph()
        src = g.write(self.dir.name)
        dst = os.path.join(self.dir.name, "out", "Net.mlmodelc", "model.onnx")
        real = convert.F.interpolate

        # Nearest-neighbour doubling in place of bilinear: plausible, and wrong.
        def nearest(x, scale_factor=None, mode=None, align_corners=None):
            return real(x, scale_factor=scale_factor, mode="nearest")
        convert.F.interpolate = nearest
        try:
            with self.assertRaisesRegex(tfjs.FormatError, "differs from the reference"):
                convert.convert(src, dst, [], outputs=outputs, side=32)
            self.assertEqual(os.listdir(os.path.dirname(dst)), [])
        finally:
            convert.F.interpolate = real

    def test_turned_convolutions_pad_by_themselves_where_they_can(self):
        # Stride-2 convolutions on even sizes, which TensorFlow pads after the picture only, pad
        # before it only once turned: a 3 x 3 kernel (plain and depthwise) pads one on both
        # sides by itself, a 5 x 5 one two; a 2 x 2 kernel at stride 1 (one after, turned one
        # before) would grow the output so, and keeps a padding of its own.
        rng = np.random.default_rng(6)
        g = GraphWriter()
        g.node("input", "Placeholder", [])
        g.node("Cast", "Cast", ["input"])
        g.conv("c3", "Cast", rng.normal(0, 0.05, (3, 3, 3, 8)), rng.normal(0, 0.1, 8), 2, "SAME", ["BiasAdd"])
        g.conv("d3", "c3", rng.normal(0, 0.5, (3, 3, 8, 1)), rng.normal(0, 0.1, 8), 2, "SAME", ["BiasAdd", "Relu"],
               depthwise=True)
        g.conv("c5", "d3", rng.normal(0, 0.2, (5, 5, 8, 4)), None, 2, "SAME", [])
        g.conv("c2", "c5", rng.normal(0, 0.5, (2, 2, 4, 4)), None, 1, "SAME", [])
        src = g.write(self.dir.name)
        module = convert.Replay(tfjs.Graph(src), ["c2"], 32)
        kept = {s["name"]: (s["pad"], s["conv_pad"]) for s in module.steps if "weight" in s}
        self.assertEqual(kept, {"c3": ((0, 0, 0, 0), (1, 1)), "d3": ((0, 0, 0, 0), (1, 1)),
                                "c5": ((0, 0, 0, 0), (2, 2)), "c2": ((1, 0, 1, 0), (0, 0))})
        # Converted and checked against the interpreter on the upright picture, at 32 x 32 and
        # 288 x 160 ...
        dst = os.path.join(self.dir.name, "out", "Net.mlmodelc", "model.onnx")
        worst, _ = convert.convert(src, dst, [], outputs=["c2"], side=32)
        self.assertLess(worst, 1e-4)
        # ... with one padding layer, the one that stays.
        self.assertEqual(onnxfile.load(dst).getLayersCount("Padding"), 1)
        # Without turning the picture the network answers something else.
        net = onnxfile.load(dst)
        pic = np.random.default_rng(8).random((1, 3, 64, 64)).astype(np.float32)
        (want,) = tfjs.run_numpy(tfjs.Graph(src), {"input": pic.transpose(0, 2, 3, 1) * 255.0}, ["c2"])
        (got,) = onnxfile.run(net, pic, ["heads"])
        self.assertGreater(np.abs(got - want.transpose(0, 3, 1, 2)).max(), 1e-2)

    def test_unknown_operators_and_missing_files_fail_clearly(self):
        g = GraphWriter()
        g.node("input", "Placeholder", [])
        g.node("odd", "Erf", ["input"])
        src = g.write(self.dir.name)
        with self.assertRaisesRegex(tfjs.FormatError, "Erf"):
            convert.convert(src, os.path.join(self.dir.name, "o", "model.onnx"), [], outputs=["odd"], side=32)
        code = convert.main(["convert", os.path.join(self.dir.name, "none.json"), self.dir.name])
        self.assertEqual(code, 1)


if __name__ == "__main__":
    unittest.main()
