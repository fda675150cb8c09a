"""Tests of the object, face and person outline converters' replay. A small graph model written here in
the form the NanoDet graph has: channels first at its input and between operators, with a transposition to
channels last around each convolution, pooling and resize, paddings carried out before the
convolutions and the pooling (the pooling's with -inf), a leaky ReLU, concatenations along the
channels, and resizes that halve and double their input; one in the form of the BlazeFace
graph (channels last throughout, see channels_last_graph); and one in the form of the BlazePose
segmentation head (outline_graph).

Run: /usr/bin/python3 test_convert_nanodet.py
"""
import os
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import convert_nanodet as convert  # noqa: E402
import onnxfile  # noqa: E402
import tfjs  # noqa: E402
from test_convert_tfjs import GraphWriter, _ints, _s  # noqa: E402

LAST, FIRST = [0, 2, 3, 1], [0, 3, 1, 2]


def channels_first_graph(side):
    """input [1,3,H,W] -> heads [1,H/4,W/4,4] and [1,H/8,W/8,4] (channels last)."""
    rng = np.random.default_rng(7)
    g = GraphWriter()
    g.node("input", "Placeholder", [])
    perm_last, perm_first = g.const("last", LAST, "int32"), g.const("first", FIRST, "int32")
    pad1 = g.const("pad1", [[0, 0], [0, 0], [1, 1], [1, 1]], "int32")

    def conv(name, x, cin, cout, stride, k=3):
        """Channels first in and out: pad (k = 3), to channels last, convolve, bias, back."""
        if k == 3:
            x = g.node(name + "/pad", "Pad", [x, pad1])
        t = g.node(name + "/in", "Transpose", [x, perm_last])
        c = g.node(name, "Conv2D", [t, g.const(name + "/w", rng.normal(0, 0.4, (k, k, cin, cout)))],
                   strides=_ints([1, stride, stride, 1]), padding=_s("VALID"), dilations=_ints([1, 1, 1, 1]),
                   data_format=_s("NHWC"))
        return g.node(name + "/bias", "Add", [c, g.const(name + "/b", rng.normal(0, 0.1, cout))])

    def first(name, x):
        return g.node(name, "Transpose", [x, perm_first])

    a = g.node("a/act", "LeakyRelu", [first("a/out", conv("a", "input", 3, 8, 2))], alpha={"f": 0.1})
    p = g.node("pool/pad", "PadV2", [a, pad1, g.const("minus_inf", -np.inf)])
    pooled = first("pool/out", g.node("pool", "MaxPool", [g.node("pool/in", "Transpose", [p, perm_last])],
                                      ksize=_ints([1, 3, 3, 1]), strides=_ints([1, 2, 2, 1]),
                                      padding=_s("VALID"), data_format=_s("NHWC")))
    b = g.node("b/act", "LeakyRelu", [first("b/out", conv("b", pooled, 8, 8, 1))], alpha={"f": 0.1})
    cat = g.node("cat", "ConcatV2", [b, pooled, g.const("axis", 1, "int32")])   # channels, first
    down = conv("down", cat, 16, 8, 2)                                            # 1/8, channels last
    up = g.node("up", "ResizeBilinear", [down, g.const("up/size", [side // 4, side // 4], "int32")],
                align_corners={"b": False}, half_pixel_centers={"b": True})
    half = g.node("half", "ResizeBilinear", [g.node("cat/last", "Transpose", [cat, perm_last]),
                                             g.const("half/size", [side // 8, side // 8], "int32")],
                  align_corners={"b": False}, half_pixel_centers={"b": True})
    h8 = conv("h8", first("up/first", up), 8, 4, 1, k=1)
    both = g.node("both", "ConcatV2", [down, half, g.const("axis_last", 3, "int32")])  # channels, last
    h16 = conv("h16", first("both/first", both), 24, 4, 1, k=1)
    return g, [h8, h16]


def channels_last_graph():
    """The face detector's form: input [1,H,W,3] in -1..1 -> heads [1,H/4,W/4,2] and
    [1,H/8,W/8,4]: fused convolutions (5 x 5 at stride 2, padded unevenly), depthwise ones
    padded SAME at strides 1 and 2, channels padded with zeros for a residual sum, a pooling
    that pads nothing, ReLUs."""
    rng = np.random.default_rng(11)
    g = GraphWriter()
    g.node("input", "Placeholder", [])
    c1 = g.conv("c1", "input", rng.normal(0, 0.4, (5, 5, 3, 8)), rng.normal(0, 0.1, 8), 2, "SAME", ["BiasAdd", "Relu"])
    d1 = g.conv("d1", c1, rng.normal(0, 0.4, (3, 3, 8, 1)), None, 1, "SAME", [], depthwise=True)
    p1 = g.conv("p1", d1, rng.normal(0, 0.4, (1, 1, 8, 12)), rng.normal(0, 0.1, 12), 1, "VALID", ["BiasAdd"])
    wide = g.node("wide", "Pad", [c1, g.const("chpad", [[0, 0], [0, 0], [0, 0], [0, 4]], "int32")])
    r1 = g.node("r1", "Relu", [g.node("sum1", "AddV2", [p1, wide])])
    h1 = g.conv("h1", r1, rng.normal(0, 0.4, (1, 1, 12, 2)), rng.normal(0, 0.1, 2), 1, "SAME", ["BiasAdd"])
    d2 = g.conv("d2", r1, rng.normal(0, 0.4, (3, 3, 12, 1)), None, 2, "SAME", [], depthwise=True)
    pool = g.node("pool", "MaxPool", [r1], ksize=_ints([1, 2, 2, 1]), strides=_ints([1, 2, 2, 1]),
                  padding=_s("SAME"), data_format=_s("NHWC"))
    p2 = g.conv("p2", d2, rng.normal(0, 0.4, (1, 1, 12, 12)), rng.normal(0, 0.1, 12), 1, "VALID", ["BiasAdd"])
    r2 = g.node("r2", "Relu", [g.node("sum2", "AddV2", [p2, pool])])
    h2 = g.conv("h2", r2, rng.normal(0, 0.4, (1, 1, 12, 4)), rng.normal(0, 0.1, 4), 1, "SAME", ["BiasAdd"])
    return g, [h1, h2]


def outline_graph(side):
    """The person outline network's form: input [1,H,W,3] in 0..1 -> mask [1,H+2,W,1], channels last
    throughout: a spatial zero padding before a convolution at stride 2 (VALID), convolutions and
    depthwise ones with a fused ReLU6, a standalone ReLU6, a residual sum and a resize that
    doubles back to the input's size. The padding is uneven so that a swapped axis shows."""
    rng = np.random.default_rng(13)
    g = GraphWriter()
    g.node("input", "Placeholder", [])
    padded = g.node("pad", "Pad", ["input", g.const("pads", [[0, 0], [1, 2], [0, 1], [0, 0]], "int32")])
    c1 = g.conv("c1", padded, rng.normal(0, 0.4, (3, 3, 3, 8)), rng.normal(0, 0.1, 8), 2, "VALID",
                ["BiasAdd", "Relu6"])
    d1 = g.conv("d1", c1, rng.normal(0, 0.4, (3, 3, 8, 1)), rng.normal(0, 0.1, 8), 1, "SAME", ["BiasAdd", "Relu6"],
                depthwise=True)
    p1 = g.conv("p1", d1, rng.normal(0, 0.4, (1, 1, 8, 8)), rng.normal(0, 0.1, 8), 1, "SAME", ["BiasAdd"])
    r1 = g.node("r1", "Relu6", [g.node("sum", "AddV2", [p1, c1])])
    # (side + 3) // 2 rows and side // 2 columns, doubled.
    up = g.node("up", "ResizeBilinear", [r1, g.const("up/size", [(side + 3) // 2 * 2, side // 2 * 2], "int32")],
                align_corners={"b": False}, half_pixel_centers={"b": True})
    head = g.conv("head", up, rng.normal(0, 0.4, (3, 3, 8, 1)), rng.normal(0, 0.1, 1), 1, "SAME", ["BiasAdd"])
    return g, [head]


class NanoDetConverterTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def test_conversion_matches_the_interpreter_at_two_shapes_as_opencv_runs_it(self):
        g, heads = channels_first_graph(64)
        src = g.write(self.dir.name)
        dst = os.path.join(self.dir.name, "out", "Net.mlmodelc", "model.onnx")
        worst, steps = convert.convert(src, dst, [], heads=heads, outputs=["s8", "s16"], side=64, other=(96, 32),
                                       input_name="input")
        self.assertLess(worst, 1e-4)
        # The transpositions are followed, not written out, and the paddings are the
        # convolutions' and the pooling's own.
        net = onnxfile.load(dst)
        kinds = {net.getLayer(i).type for i in net.getUnconnectedOutLayers()} | \
            {net.getLayer(name).type for name in net.getLayerNames()}
        self.assertNotIn("Permute", kinds)
        self.assertNotIn("Padding", kinds)
        # The installed file at a third size, against the interpreter.
        pic = np.random.default_rng(2).random((1, 3, 32, 128)).astype(np.float32)
        got = onnxfile.run(net, pic, ["s8", "s16"])
        wants = tfjs.run_numpy(convert.graph_at(src, 128, 32, side=64), {"input": pic}, heads)
        for o, w in zip(got, wants):
            self.assertEqual(o.shape, w.transpose(0, 3, 1, 2).shape)
            self.assertLess(np.abs(o - w.transpose(0, 3, 1, 2)).max(), 1e-4)

    def test_a_wrong_conversion_is_not_saved(self):
        g, heads = channels_first_graph(64)
        src = g.write(self.dir.name)
        dst = os.path.join(self.dir.name, "out", "Net.mlmodelc", "model.onnx")
        real = convert.F.leaky_relu
        # The slope of a plain ReLU's: plausible, and wrong.
        convert.F.leaky_relu = lambda x, alpha: real(x, 0.0)
        try:
            with self.assertRaisesRegex(tfjs.FormatError, "differs from the reference"):
                convert.convert(src, dst, [], heads=heads, outputs=["s8", "s16"], side=64, other=(96, 32),
                                input_name="input")
            self.assertEqual(os.listdir(os.path.dirname(dst)), [])
        finally:
            convert.F.leaky_relu = real

    def test_a_channels_last_graph_in_its_own_range_converts_as_the_face_detector_does(self):
        g, heads = channels_last_graph()
        src = g.write(self.dir.name)
        dst = os.path.join(self.dir.name, "out", "Net.mlmodelc", "model.onnx")
        worst, _ = convert.convert_channels_last(src, dst, [], heads, ["a", "b"], 32, "input", (-1.0, 1.0), 1e-4)
        self.assertLess(worst, 1e-4)

    def test_the_outline_networks_form_converts_and_its_paddings_keep_their_axes(self):
        g, heads = outline_graph(32)
        src = g.write(self.dir.name)
        dst = os.path.join(self.dir.name, "out", "Net.mlmodelc", "model.onnx")
        worst, _ = convert.convert_channels_last(src, dst, [], heads, ["mask"], 32, "input", (0.0, 1.0), 1e-4)
        self.assertLess(worst, 1e-4)
        # A padding of the channels-last graph's channels is not a spatial one.
        g = GraphWriter()
        g.node("input", "Placeholder", [])
        g.node("odd", "Pad", ["input", g.const("pads", [[0, 0], [1, 1], [0, 0], [2, 0]], "int32")])
        with self.assertRaisesRegex(tfjs.FormatError, "not spatial"):
            convert.Replay(tfjs.Graph(g.write(self.dir.name)), 32, ["odd"], "input", "last")

    def test_layouts_the_replay_cannot_follow_fail_clearly(self):
        g = GraphWriter()
        g.node("input", "Placeholder", [])
        g.node("odd", "Transpose", ["input", g.const("perm", [0, 1, 3, 2], "int32")])
        src = g.write(self.dir.name)
        with self.assertRaisesRegex(tfjs.FormatError, "transposition"):
            convert.Replay(tfjs.Graph(src), 32, ["odd"], "input")


if __name__ == "__main__":
    unittest.main()
