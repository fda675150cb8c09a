"""Tests of the TFLite reader, the NumPy interpreter and the converter on small TFLite files
written here with python3-flatbuffers: every operator kind of the selfie segmentation networks
and of the person detector (sparse weights included), in the layouts and option encodings of
the format, so that nothing is fetched.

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
import onnxfile  # noqa: E402
import tflite  # noqa: E402


class Writer:
    """Writes a one-subgraph TFLite file (field numbers of the public schema)."""

    def __init__(self):
        self.tensors = []   # (shape, type, data bytes or None)
        self.ops = []       # (opcode, inputs, outputs, options builder or None, custom bytes)
        self.codes = []     # (builtin code, custom name)

    def tensor(self, shape, data=None, ttype=0, sparsity=None):
        """sparsity: (traversal order, block map, levels), each level ("dense", size) or
        ("csr", segments, indices); `data` then holds the stored values only."""
        if data is not None:
            dtype = {0: np.float32, 1: np.float16, 2: np.int32}[ttype]
            data = np.asarray(data, dtype=dtype)
            data = (data if sparsity else data.reshape(shape)).tobytes()
        self.tensors.append((tuple(shape), ttype, data, sparsity))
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
        def index_vector(values):
            vec = ints(values)
            b.StartObject(1)  # Int32Vector
            b.PrependUOffsetTRelativeSlot(0, vec, 0)
            return b.EndObject()

        def sparsity_table(sparsity):
            order, block_map, levels = sparsity
            metas = []
            for level in levels:
                if level[0] == "dense":
                    b.StartObject(6)
                    b.PrependInt8Slot(0, 0, 0)
                    b.PrependInt32Slot(1, level[1], 0)
                else:
                    seg, idx = index_vector(level[1]), index_vector(level[2])
                    b.StartObject(6)
                    b.PrependInt8Slot(0, 1, 0)
                    b.PrependUint8Slot(2, 1, 0)
                    b.PrependUOffsetTRelativeSlot(3, seg, 0)
                    b.PrependUint8Slot(4, 1, 0)
                    b.PrependUOffsetTRelativeSlot(5, idx, 0)
                metas.append(b.EndObject())
            order_vec, map_vec, meta_vec = ints(order), ints(block_map), table_vector(metas)
            b.StartObject(3)
            b.PrependUOffsetTRelativeSlot(0, order_vec, 0)
            b.PrependUOffsetTRelativeSlot(1, map_vec, 0)
            b.PrependUOffsetTRelativeSlot(2, meta_vec, 0)
            return b.EndObject()

        tensor_offsets = []
        for i, (shape, ttype, _, sparsity) in enumerate(self.tensors):
            sparse = sparsity_table(sparsity) if sparsity else None
            shape_vec = ints(shape)
            name = b.CreateString("t%d" % i)
            b.StartObject(8)
            b.PrependUOffsetTRelativeSlot(0, shape_vec, 0)
            b.PrependInt8Slot(1, ttype, 0)
            b.PrependUint32Slot(2, tensor_buffer[i], 0)
            b.PrependUOffsetTRelativeSlot(3, name, 0)
            if sparse is not None:
                b.PrependUOffsetTRelativeSlot(6, sparse, 0)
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


def csr_rows(dense):
    """A 2-D array as CSR levels (rows dense, columns sparse): stored values and the levels."""
    values, segments, indices = [], [0], []
    for row in dense:
        for j, v in enumerate(row):
            if v != 0:
                values.append(v)
                indices.append(j)
        segments.append(len(indices))
    return values, [("dense", dense.shape[0]), ("csr", segments, indices)]


def detector_network(h=32, w=32):
    """The operator kinds the person detector adds: an explicit PAD before a convolution without
    padding of its own (folded into it), a sparse float16 weight made dense by DENSIFY and
    widened by DEQUANTIZE, DEPTH_TO_SPACE, a resize that doubles, RESHAPE into anchors and
    CONCATENATION, and two outputs."""
    rng = np.random.default_rng(5)
    g = Writer()
    x = g.tensor([1, h, w, 3])
    pads = g.tensor([4, 2], [[0, 0], [1, 1], [1, 1], [0, 0]], ttype=2)
    xp = g.tensor([1, h + 2, w + 2, 3])
    g.op(tflite.PAD, [x, pads], [xp])
    w1 = g.tensor([16, 3, 3, 3], rng.normal(0, 0.5, (16, 3, 3, 3)))
    b1 = g.tensor([16], rng.normal(0, 0.1, 16))
    c1 = g.tensor([1, h // 2, w // 2, 16])
    g.op(tflite.CONV_2D, [xp, w1, b1], [c1], conv_options(1, 2, activation=3))  # VALID, RELU6
    dense = rng.normal(0, 0.5, (8, 16)) * (rng.random((8, 16)) < 0.3)
    values, levels = csr_rows(dense)
    # The weight [8,1,1,16] stored as rows of 16 with the zeros left out (levels 1 and 2 dense).
    levels = [levels[0], ("dense", 1), ("dense", 1), levels[1]]
    sparse = g.tensor([8, 1, 1, 16], values, ttype=1, sparsity=([0, 1, 2, 3], [], levels))
    w2h = g.tensor([8, 1, 1, 16], ttype=1)
    g.op(tflite.DENSIFY, [sparse], [w2h])
    w2 = g.tensor([8, 1, 1, 16])
    g.op(tflite.DEQUANTIZE, [w2h], [w2])
    b2 = g.tensor([8], rng.normal(0, 0.1, 8))
    c2 = g.tensor([1, h // 2, w // 2, 8])
    g.op(tflite.CONV_2D, [c1, w2, b2], [c2], conv_options(0, 1))
    d2s = g.tensor([1, h, w, 2])
    g.op(tflite.DEPTH_TO_SPACE, [c2], [d2s], lambda b: (b.StartObject(1), b.PrependInt32Slot(0, 2, 0), b.EndObject())[2])
    size = g.tensor([2], [h, w], ttype=2)
    up = g.tensor([1, h, w, 8])
    g.op(tflite.RESIZE_BILINEAR, [c2, size], [up], resize_options(False, True))
    shape_a = g.tensor([3], [1, -1, 2], ttype=2)
    ra = g.tensor([1, h * w, 2])
    g.op(tflite.RESHAPE, [d2s, shape_a], [ra])
    shape_b = g.tensor([3], [1, -1, 2], ttype=2)
    rb = g.tensor([1, h * w * 4, 2])
    g.op(tflite.RESHAPE, [up, shape_b], [rb])
    boxes = g.tensor([1, h * w * 5, 2])
    g.op(tflite.CONCATENATION, [ra, rb], [boxes], lambda b: (b.StartObject(2), b.PrependInt32Slot(0, 1, 0), b.EndObject())[2])
    scores = g.tensor([1, h // 2, w // 2, 8])
    g.op(tflite.LOGISTIC, [c2], [scores])
    return g.build([x], [boxes, scores]), dense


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

    def test_conversion_matches_the_interpreter_as_opencv_runs_it(self):
        for pool_padding in (1, 0):
            with self.subTest(pool_padding=pool_padding):
                src = self.write(small_network(pool_padding=pool_padding))
                dst = os.path.join(self.dir.name, "out%d" % pool_padding, "Net.mlmodelc", "model.onnx")
                # The file of an older conversion goes once the new one is in place.
                os.makedirs(os.path.dirname(dst))
                with open(os.path.join(os.path.dirname(dst), "model.pt"), "wb") as f:
                    f.write(b"old")
                worst, ops = convert.convert(src, dst, [])
                self.assertLess(worst, 1e-4)
                self.assertEqual(ops, 13)
                self.assertEqual(os.listdir(os.path.dirname(dst)), ["model.onnx"])
                # The installed file itself, run by OpenCV, against the interpreter.
                net = onnxfile.load(dst)
                pic = np.random.default_rng(8).random((1, 16, 20, 3)).astype(np.float32)
                (got,) = onnxfile.run(net, pic.transpose(0, 3, 1, 2), ["mask"])
                self.assertEqual(got.shape, (1, 1, 22, 30))
                want = tflite.run_numpy(tflite.Model(small_network(pool_padding=pool_padding)), pic)
                self.assertLess(np.abs(got - want.transpose(0, 3, 1, 2)).max(), 1e-4)

    def test_unsupported_resize_leaves_nothing_behind(self):
        src = self.write(small_network(half_pixel=False))
        dst = os.path.join(self.dir.name, "out", "Net.mlmodelc", "model.onnx")
        with self.assertRaises(tflite.FormatError):
            convert.convert(src, dst, [])
        self.assertFalse(os.path.exists(dst))
        folder = os.path.dirname(dst)
        self.assertTrue(not os.path.exists(folder) or os.listdir(folder) == [])

    def test_a_replay_that_drifts_from_the_reference_is_refused(self):
        # Nearest-neighbour resizing in place of bilinear still looks plausible: the check
        # against the interpreter must catch it, and nothing may be written.
        real = convert.F.interpolate

        def nearest(x, size=None, scale_factor=None, mode=None, align_corners=None):
            return real(x, size=size, scale_factor=scale_factor, mode="nearest")

        convert.F.interpolate = nearest
        try:
            src = self.write(small_network())
            dst = os.path.join(self.dir.name, "out", "Net.mlmodelc", "model.onnx")
            with self.assertRaisesRegex(tflite.FormatError, "differs from the reference"):
                convert.convert(src, dst, [])
            self.assertEqual(os.listdir(os.path.dirname(dst)), [])
        finally:
            convert.F.interpolate = real

    def test_a_network_opencv_cannot_load_or_that_cannot_be_exported_is_refused(self):
        # (what the network does, the one-line reason expected)
        cases = [(lambda x: torch.where(x > 0.5, x, -x), "OpenCV cannot load the converted model: .*Where"),
                 (lambda x: torch.cumsum(x, 1), "cannot export to ONNX: .*cumsum")]
        for k, (body, reason) in enumerate(cases):
            with self.subTest(reason=reason):
                class Net(torch.nn.Module):
                    def forward(self, x):
                        return body(x)
                dst = os.path.join(self.dir.name, "out%d" % k, "Net.mlmodelc", "model.onnx")
                os.makedirs(os.path.dirname(dst))
                with open(dst, "wb") as f:
                    f.write(b"previous")
                with self.assertRaisesRegex(tflite.FormatError, "^" + reason + "[^\\n]*$"):
                    onnxfile.save_checked(Net(), torch.zeros(1, 3, 8, 8), dst, ["mask"], [], 1e-4,
                                          tflite.FormatError)
                # The installed file is untouched and no temporary file is left.
                self.assertEqual(os.listdir(os.path.dirname(dst)), ["model.onnx"])
                with open(dst, "rb") as f:
                    self.assertEqual(f.read(), b"previous")

    def test_sparse_weights_are_read_dense(self):
        data, dense = detector_network()
        m = tflite.Model(data)
        sparse = [t for t in m.tensors if t.shape == (8, 1, 1, 16) and t.data is not None][0]
        self.assertTrue(np.array_equal(sparse.data.astype(np.float32).reshape(8, 16),
                                       dense.astype(np.float16).astype(np.float32)))

    def test_detector_conversion_folds_padding_and_takes_larger_pictures(self):
        data, _ = detector_network()
        self.write(data, "pose_detection.tflite")
        dst = os.path.join(self.dir.name, "out", "PersonDetector.mlmodelc", "model.onnx")
        code = convert.main(["convert", "--detector", self.dir.name, os.path.join(self.dir.name, "out")])
        self.assertEqual(code, 0)
        net = onnxfile.load(dst)
        # The PAD became the convolution's own padding: no padding layer left in the file.
        self.assertEqual(net.getLayersCount("Padding"), 0)
        # The file maps [0,1] onto the network's [-1,1]: the NumPy interpreter on x*2-1.
        model = tflite.Model(data)
        pic = np.random.default_rng(9).random((2, 32, 32, 3)).astype(np.float32)
        for k in range(2):
            got_boxes, got_scores = onnxfile.run(net, pic[k:k + 1].transpose(0, 3, 1, 2), ["boxes", "scores"])
            want_boxes, want_scores = tflite.run_numpy_all(model, pic[k:k + 1] * 2 - 1)
            self.assertLess(np.abs(got_boxes - want_boxes).max(), 1e-4)
            self.assertLess(np.abs(got_scores.transpose(0, 2, 3, 1) - want_scores).max(), 1e-4)
        # A picture twice as large gives four times the anchors.
        big_boxes, _ = onnxfile.run(net, np.zeros((1, 3, 64, 64), np.float32), ["boxes", "scores"])
        self.assertEqual(big_boxes.shape, (1, 4 * 32 * 32 * 5, 2))

    def test_main_reports_a_missing_package(self):
        code = convert.main(["convert", os.path.join(self.dir.name, "none"), self.dir.name])
        self.assertEqual(code, 1)


if __name__ == "__main__":
    unittest.main()
