"""Tests of the TFLite reader, the NumPy interpreter and the converter on small TFLite files
written here with python3-flatbuffers: every operator kind of the selfie segmentation
networks, in the layouts and option encodings of the format, so that nothing is fetched.

Run: /usr/bin/python3 test_convert.py
"""
import os
import sys
import tempfile
import unittest

import flatbuffers
import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import convert_selfie_segmentation as convert  # noqa: E402
import tflite  # noqa: E402


class Writer:
    """Writes a one-subgraph TFLite file (field numbers of the public schema)."""

    def __init__(self):
        self.tensors = []   # (shape, type, data bytes or None)
        self.ops = []       # (opcode, inputs, outputs, options builder or None, custom bytes)
        self.codes = []     # (builtin code, custom name)

    def tensor(self, shape, data=None, ttype=0):
        if data is not None:
            dtype = {0: np.float32, 1: np.float16, 2: np.int32}[ttype]
            data = np.asarray(data, dtype=dtype).reshape(shape).tobytes()
        self.tensors.append((tuple(shape), ttype, data))
        return len(self.tensors) - 1

    def op(self, code, inputs, outputs, options=None, custom=b"", custom_name=None):
        key = (code, custom_name)
        if key not in self.codes:
            self.codes.append(key)
        self.ops.append((self.codes.index(key), inputs, outputs, options, custom))

    def build(self, inputs, outputs):
        b = flatbuffers.Builder(4096)

        def ints(values, width=4):
            arr = np.asarray(values, dtype=np.int32 if width == 4 else np.uint8)
            return b.CreateNumpyVector(arr)

        def table_vector(offsets):
            b.StartVector(4, len(offsets), 4)
            for off in reversed(offsets):
                b.PrependUOffsetTRelative(off)
            return b.EndVector()

        # Buffers: 0 is the empty buffer, as converters write it.
        buffer_offsets, tensor_buffer = [], []
        datas = [None] + [t[2] for t in self.tensors if t[2] is not None]
        for data in datas:
            vec = b.CreateNumpyVector(np.frombuffer(data, np.uint8)) if data else None
            b.StartObject(3)
            if vec is not None:
                b.PrependUOffsetTRelativeSlot(0, vec, 0)
            buffer_offsets.append(b.EndObject())
        k = 1
        for t in self.tensors:
            tensor_buffer.append(k if t[2] is not None else 0)
            k += t[2] is not None
        tensor_offsets = []
        for i, (shape, ttype, _) in enumerate(self.tensors):
            shape_vec = ints(shape)
            name = b.CreateString("t%d" % i)
            b.StartObject(8)
            b.PrependUOffsetTRelativeSlot(0, shape_vec, 0)
            b.PrependInt8Slot(1, ttype, 0)
            b.PrependUint32Slot(2, tensor_buffer[i], 0)
            b.PrependUOffsetTRelativeSlot(3, name, 0)
            tensor_offsets.append(b.EndObject())
        op_offsets = []
        for index, ins, outs, options, custom in self.ops:
            opts = options(b) if options else None
            in_vec, out_vec = ints(ins), ints(outs)
            custom_vec = ints(list(custom), 1) if custom else None
            b.StartObject(9)
            b.PrependUint32Slot(0, index, 0)
            b.PrependUOffsetTRelativeSlot(1, in_vec, 0)
            b.PrependUOffsetTRelativeSlot(2, out_vec, 0)
            if opts is not None:
                b.PrependUint8Slot(3, 1, 0)
                b.PrependUOffsetTRelativeSlot(4, opts, 0)
            if custom_vec is not None:
                b.PrependUOffsetTRelativeSlot(5, custom_vec, 0)
            op_offsets.append(b.EndObject())
        tensors_vec, ops_vec = table_vector(tensor_offsets), table_vector(op_offsets)
        in_vec, out_vec = ints(inputs), ints(outputs)
        b.StartObject(5)
        b.PrependUOffsetTRelativeSlot(0, tensors_vec, 0)
        b.PrependUOffsetTRelativeSlot(1, in_vec, 0)
        b.PrependUOffsetTRelativeSlot(2, out_vec, 0)
        b.PrependUOffsetTRelativeSlot(3, ops_vec, 0)
        subgraph = b.EndObject()
        code_offsets = []
        for code, custom_name in self.codes:
            name = b.CreateString(custom_name) if custom_name else None
            b.StartObject(4)
            b.PrependInt8Slot(0, min(code, 127), 0)
            if name is not None:
                b.PrependUOffsetTRelativeSlot(1, name, 0)
            b.PrependInt32Slot(2, 1, 1)
            b.PrependInt32Slot(3, code, 0)
            code_offsets.append(b.EndObject())
        codes_vec = table_vector(code_offsets)
        subgraphs_vec = table_vector([subgraph])
        buffers_vec = table_vector(buffer_offsets)
        b.StartObject(5)
        b.PrependUint32Slot(0, 3, 0)
        b.PrependUOffsetTRelativeSlot(1, codes_vec, 0)
        b.PrependUOffsetTRelativeSlot(2, subgraphs_vec, 0)
        b.PrependUOffsetTRelativeSlot(4, buffers_vec, 0)
        model = b.EndObject()
        b.Finish(model, file_identifier=b"TFL3")
        return bytes(b.Output())


def conv_options(padding, stride, activation=0, depthwise=False):
    def make(b):
        b.StartObject(7 if depthwise else 6)
        b.PrependInt8Slot(0, padding, 0)
        b.PrependInt32Slot(1, stride, 0)
        b.PrependInt32Slot(2, stride, 0)
        if depthwise:
            b.PrependInt32Slot(3, 1, 0)
            b.PrependInt8Slot(4, activation, 0)
        else:
            b.PrependInt8Slot(3, activation, 0)
        return b.EndObject()
    return make


def pool_options(padding, size, stride):
    def make(b):
        b.StartObject(6)
        b.PrependInt8Slot(0, padding, 0)
        b.PrependInt32Slot(1, stride, 0)
        b.PrependInt32Slot(2, stride, 0)
        b.PrependInt32Slot(3, size, 0)
        b.PrependInt32Slot(4, size, 0)
        return b.EndObject()
    return make


def resize_options(align_corners, half_pixel_centers):
    def make(b):
        b.StartObject(4)
        b.PrependBoolSlot(2, align_corners, False)
        b.PrependBoolSlot(3, half_pixel_centers, False)
        return b.EndObject()
    return make


def keep_dims(b):
    b.StartObject(1)
    b.PrependBoolSlot(0, True, False)
    return b.EndObject()


def small_network(h=16, w=20, half_pixel=True, pool_padding=1):
    """Every operator kind of the selfie networks, float16 weights widened by DEQUANTIZE."""
    rng = np.random.default_rng(3)
    g = Writer()
    x = g.tensor([1, h, w, 3])
    w16 = g.tensor([8, 3, 3, 3], rng.normal(0, 0.5, (8, 3, 3, 3)), ttype=1)
    w32 = g.tensor([8, 3, 3, 3])
    g.op(tflite.DEQUANTIZE, [w16], [w32])
    bias = g.tensor([8], rng.normal(0, 0.1, 8))
    oh, ow = -(-h // 2), -(-w // 2)
    c1 = g.tensor([1, oh, ow, 8])
    g.op(tflite.CONV_2D, [x, w32, bias], [c1], conv_options(0, 2))  # SAME, stride 2: odd padding
    hs = g.tensor([1, oh, ow, 8])
    g.op(tflite.HARD_SWISH, [c1], [hs])
    dw = g.tensor([1, 3, 3, 8], rng.normal(0, 0.5, (1, 3, 3, 8)))
    dwb = g.tensor([8], rng.normal(0, 0.1, 8))
    d1 = g.tensor([1, oh, ow, 8])
    g.op(tflite.DEPTHWISE_CONV_2D, [hs, dw, dwb], [d1], conv_options(0, 1, depthwise=True))
    r1 = g.tensor([1, oh, ow, 8])
    g.op(tflite.RELU, [d1], [r1])
    pooled = g.tensor([1, 1, 1, 8])
    if pool_padding == 1:
        g.op(tflite.AVERAGE_POOL_2D, [r1], [pooled], pool_options(1, oh, oh))
        pooled_w = pooled
    else:
        # SAME average pooling: windows at the edges average over fewer pixels.
        pooled_w = g.tensor([1, oh, ow, 8])
        g.op(tflite.AVERAGE_POOL_2D, [r1], [pooled_w], pool_options(0, 3, 1))
    axes = g.tensor([2], [1, 2], ttype=2)
    mean = g.tensor([1, 1, 1, 8])
    g.op(tflite.MEAN, [hs, axes], [mean], keep_dims)
    gate = g.tensor([1, oh, ow, 8])
    g.op(tflite.MUL, [r1, pooled_w], [gate], lambda b: (b.StartObject(1), b.EndObject())[1])
    gate2 = g.tensor([1, oh, ow, 8])
    g.op(tflite.MUL, [gate, mean], [gate2])
    s1 = g.tensor([1, oh, ow, 8])
    g.op(tflite.ADD, [gate2, hs], [s1])
    size = g.tensor([2], [oh + 3, ow + 5], ttype=2)
    up = g.tensor([1, oh + 3, ow + 5, 8])
    g.op(tflite.RESIZE_BILINEAR, [s1, size], [up], resize_options(False, half_pixel))
    tw = g.tensor([1, 2, 2, 8], rng.normal(0, 0.5, (1, 2, 2, 8)))
    tb = g.tensor([1], [0.1])
    t1 = g.tensor([1, 2 * (oh + 3), 2 * (ow + 5), 1])
    g.op(tflite.CUSTOM, [up, tw, tb], [t1], custom=np.array([1, 2, 2], "<i4").tobytes(),
         custom_name=tflite.TRANSPOSE_CONV_BIAS)
    out = g.tensor([1, 2 * (oh + 3), 2 * (ow + 5), 1])
    g.op(tflite.LOGISTIC, [t1], [out])
    return g.build([x], [out])


class ConverterTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, data, name="net.tflite"):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_reader_sees_operators_options_and_widened_weights(self):
        m = tflite.Model(small_network())
        names = [op.name for op in m.ops]
        self.assertEqual(names[0], "DEQUANTIZE")
        self.assertIn(tflite.TRANSPOSE_CONV_BIAS, names)
        conv = m.ops[1]
        self.assertEqual(conv.options["padding"], 0)
        self.assertEqual(conv.options["stride_h"], 2)
        resize = [op for op in m.ops if op.name == "RESIZE_BILINEAR"][0]
        self.assertEqual(resize.options, {"align_corners": False, "half_pixel_centers": True})
        self.assertEqual(tflite.transpose_conv_options(m.ops[-2].custom), (1, 2, 2))
        self.assertEqual(m.tensors[1].dtype, np.float16)
        self.assertEqual(m.tensors[m.inputs[0]].shape, (1, 16, 20, 3))
        with self.assertRaises(tflite.FormatError):
            tflite.Model(b"\0" * 64)

    def test_same_padding_puts_the_odd_pixel_after(self):
        self.assertEqual(tflite.same_padding(16, 3, 2), (0, 1))
        self.assertEqual(tflite.same_padding(15, 3, 2), (1, 1))
        self.assertEqual(tflite.same_padding(8, 2, 2), (0, 0))
        self.assertEqual(tflite.same_padding(10, 3, 1), (1, 1))

    def test_numpy_resize_matches_half_pixel_centres_by_hand(self):
        x = np.arange(4, dtype=np.float64).reshape(1, 1, 4, 1)
        got = tflite.np_resize_bilinear(x, (1, 8), False, True)[0, 0, :, 0]
        # Output pixel j samples input position (j + 0.5) / 2 - 0.5, clamped at the edges.
        self.assertTrue(np.allclose(got, [0, 0.25, 0.75, 1.25, 1.75, 2.25, 2.75, 3]))
        legacy = tflite.np_resize_bilinear(x, (1, 8), False, False)[0, 0, :, 0]
        self.assertTrue(np.allclose(legacy, [0, 0.5, 1, 1.5, 2, 2.5, 3, 3]))

    def test_conversion_matches_the_interpreter_and_loads_back(self):
        for pool_padding in (1, 0):
            with self.subTest(pool_padding=pool_padding):
                src = self.write(small_network(pool_padding=pool_padding))
                dst = os.path.join(self.dir.name, "out", "Net.mlmodelc", "model.pt")
                worst, ops = convert.convert(src, dst, [])
                self.assertLess(worst, 1e-4)
                self.assertEqual(ops, 13)
                m = torch.jit.load(dst)
                self.assertEqual(m(torch.zeros(1, 3, 16, 20)).shape, (1, 1, 22, 30))
                self.assertEqual([f for f in os.listdir(os.path.dirname(dst))], ["model.pt"])

    def test_unsupported_resize_leaves_nothing_behind(self):
        src = self.write(small_network(half_pixel=False))
        dst = os.path.join(self.dir.name, "out", "Net.mlmodelc", "model.pt")
        with self.assertRaises(tflite.FormatError):
            convert.convert(src, dst, [])
        self.assertFalse(os.path.exists(dst))
        folder = os.path.dirname(dst)
        self.assertTrue(not os.path.exists(folder) or os.listdir(folder) == [])

    def test_a_replay_that_drifts_from_the_reference_is_refused(self):
        # Corner-aligned resizing in place of half-pixel centres still looks plausible: the
        # check against the interpreter must catch it, and nothing may be written.
        real = convert.F.interpolate

        def corners(x, size=None, mode=None, align_corners=None):
            return real(x, size=size, mode=mode, align_corners=True)

        convert.F.interpolate = corners
        try:
            src = self.write(small_network())
            dst = os.path.join(self.dir.name, "out", "Net.mlmodelc", "model.pt")
            with self.assertRaisesRegex(tflite.FormatError, "differs from the reference"):
                convert.convert(src, dst, [])
            self.assertEqual(os.listdir(os.path.dirname(dst)), [])
        finally:
            convert.F.interpolate = real

    def test_main_reports_a_missing_package(self):
        code = convert.main(["convert", os.path.join(self.dir.name, "none"), self.dir.name])
        self.assertEqual(code, 1)


if __name__ == "__main__":
    unittest.main()
