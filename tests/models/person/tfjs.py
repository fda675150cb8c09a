"""Reader of TensorFlow.js graph models (model.json + .bin weight shards) and a NumPy
interpreter of the operators a convolutional network's body uses, for checking conversions.

A graph model's model.json holds "modelTopology" (a GraphDef in JSON: nodes with "name", "op",
"input" and "attr") and "weightsManifest" (groups of "paths" to weight files and "weights":
name, shape, dtype and an optional "quantization" in which the values are stored); the values
of a group lie in its files laid end to end, in the manifest's order.

Only the part of the graph that leads to the named outputs is read and run; the NumPy
interpreter works in NHWC, as the graph does.
"""
import base64
import json
import os

import numpy as np


class FormatError(Exception):
    pass


_DTYPES = {"float32": np.float32, "int32": np.int32, "float16": np.float16, "uint8": np.uint8,
           "uint16": np.uint16, "bool": np.bool_}


class Node:
    def __init__(self, d):
        self.name = d["name"]
        self.op = d["op"]
        self.inputs = [i.split("^")[-1] for i in d.get("input", []) if not i.startswith("^")]
        self.attr = d.get("attr", {})

    def ints(self, key):
        return [int(i) for i in self.attr.get(key, {}).get("list", {}).get("i", [])]

    def string(self, key, default=""):
        v = self.attr.get(key, {}).get("s")
        return base64.b64decode(v).decode() if v is not None else default

    def strings(self, key):
        return [base64.b64decode(s).decode() for s in self.attr.get(key, {}).get("list", {}).get("s", [])]

    def flag(self, key):
        return bool(self.attr.get(key, {}).get("b", False))


class Graph:
    """A graph model read from FOLDER/NAME.json and the weight files it names."""

    def __init__(self, json_path):
        try:
            with open(json_path, encoding="utf-8") as f:
                doc = json.load(f)
            topology = doc["modelTopology"]
            nodes = topology["node"]
            manifest = doc["weightsManifest"]
        except (ValueError, KeyError, TypeError) as e:
            raise FormatError("%s is no graph model: %s" % (json_path, e))
        self.nodes = {}
        self.order = []
        for d in nodes:
            n = Node(d)
            self.nodes[n.name] = n
            self.order.append(n.name)
        self.weights = {}
        folder = os.path.dirname(json_path)
        for group in manifest:
            data = b"".join(_read(os.path.join(folder, p)) for p in group["paths"])
            at = 0
            for w in group["weights"]:
                shape = [int(s) for s in w["shape"]]
                count = int(np.prod(shape)) if shape else 1
                q = w.get("quantization")
                if q is not None and "scale" in q:
                    raise FormatError("affine-quantized weights (%s) are not read" % w["name"])
                stored = _DTYPES.get(q["dtype"] if q else w["dtype"])
                if stored is None:
                    raise FormatError("weight %s: unknown type" % w["name"])
                size = count * np.dtype(stored).itemsize
                if at + size > len(data):
                    raise FormatError("the weight files end inside %s" % w["name"])
                v = np.frombuffer(data, dtype=stored, count=count, offset=at).reshape(shape)
                self.weights[w["name"]] = v.astype(_DTYPES[w["dtype"]])
                at += size
            if at != len(data):
                raise FormatError("the weight files hold %d bytes more than listed" % (len(data) - at))

    def const(self, name):
        name = name.split(":")[0]
        if name not in self.weights:
            raise FormatError("no weights for %s" % name)
        return self.weights[name]

    def needed(self, outputs):
        """The non-constant nodes the outputs depend on, in an order that runs them."""
        seen, out = set(), []

        def visit(name):
            name = name.split(":")[0]
            if name in seen:
                return
            seen.add(name)
            if name not in self.nodes:
                raise FormatError("the graph has no node %s" % name)
            n = self.nodes[name]
            if n.op == "Const":
                return
            for i in n.inputs:
                visit(i)
            out.append(n)
        for o in outputs:
            visit(o)
        return out


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def same_padding(size, k, s, d=1):
    """TensorFlow's SAME padding along one side: (before, after)."""
    eff = (k - 1) * d + 1
    out = (size + s - 1) // s
    total = max(0, (out - 1) * s + eff - size)
    return total // 2, total - total // 2


def _pad_nhwc(x, node, kh, kw, sh, sw):
    if node.string("padding") != "SAME":
        return x
    t, b = same_padding(x.shape[1], kh, sh)
    left, right = same_padding(x.shape[2], kw, sw)
    return np.pad(x, ((0, 0), (t, b), (left, right), (0, 0)))


def _conv_np(x, w, sh, sw):
    """x NHWC (already padded), w HWIO -> NHWC (VALID, no dilation)."""
    kh, kw, _, o = w.shape
    n, h, wd, c = x.shape
    oh, ow = (h - kh) // sh + 1, (wd - kw) // sw + 1
    out = np.zeros((n, oh, ow, o), np.float64)
    for i in range(kh):
        for j in range(kw):
            patch = x[:, i:i + sh * (oh - 1) + 1:sh, j:j + sw * (ow - 1) + 1:sw, :]
            out += patch.astype(np.float64) @ w[i, j].astype(np.float64)
    return out.astype(np.float32)


def _depthwise_np(x, w, sh, sw):
    """x NHWC (padded), w HWC1 -> NHWC."""
    kh, kw, c, m = w.shape
    if m != 1:
        raise FormatError("depthwise multiplier %d" % m)
    n, h, wd, _ = x.shape
    oh, ow = (h - kh) // sh + 1, (wd - kw) // sw + 1
    out = np.zeros((n, oh, ow, c), np.float64)
    for i in range(kh):
        for j in range(kw):
            out += x[:, i:i + sh * (oh - 1) + 1:sh, j:j + sw * (ow - 1) + 1:sw, :] * w[i, j, :, 0]
    return out.astype(np.float32)


def _fused(node, y, args):
    ops = node.strings("fused_ops")
    k = 0
    for op in ops:
        if op == "BiasAdd":
            y = y + args[k]
            k += 1
        elif op == "Relu":
            y = np.maximum(y, 0)
        elif op == "Relu6":
            y = np.clip(y, 0, 6)
        else:
            raise FormatError("fused operation %s" % op)
    return y


def _resize_bilinear_np(x, oh, ow):
    """Half-pixel centres, no corner alignment (TensorFlow's and PyTorch's default)."""
    n, h, w, c = x.shape

    def axis(o, i):
        src = (np.arange(o) + 0.5) * (i / o) - 0.5
        src = np.clip(src, 0, None)
        lo = np.minimum(np.floor(src).astype(int), i - 1)
        hi = np.minimum(lo + 1, i - 1)
        return lo, hi, (src - lo)[None]
    y0, y1, fy = axis(oh, h)
    x0, x1, fx = axis(ow, w)
    top = x[:, y0][:, :, x0] * (1 - fx[..., None]) + x[:, y0][:, :, x1] * fx[..., None]
    bot = x[:, y1][:, :, x0] * (1 - fx[..., None]) + x[:, y1][:, :, x1] * fx[..., None]
    fy = fy.reshape(1, -1, 1, 1)
    return (top * (1 - fy) + bot * fy).astype(np.float32)


def static_value(graph, name, shapes):
    """The value of a small integer node computed from shapes alone (Shape, StridedSlice, Mul
    of constants), for the sizes that resize operations take."""
    name = name.split(":")[0]
    n = graph.nodes[name]
    if n.op == "Const":
        return np.array(graph.const(name))
    if n.op == "Shape":
        return np.array(shapes[n.inputs[0].split(":")[0]], np.int32)
    if n.op == "StridedSlice":
        v = static_value(graph, n.inputs[0], shapes)
        b, e, s = (static_value(graph, i, shapes) for i in n.inputs[1:4])
        if b.size != 1 or int(n.attr.get("ellipsis_mask", {}).get("i", 0)):
            raise FormatError("slice %s: one axis only" % name)
        out = v[int(b[0]):int(e[0]):int(s[0])]
        return out[0] if int(n.attr.get("shrink_axis_mask", {}).get("i", 0)) else out
    if n.op == "Mul":
        return static_value(graph, n.inputs[0], shapes) * static_value(graph, n.inputs[1], shapes)
    raise FormatError("size from %s (%s)" % (name, n.op))


def run_numpy(graph, feeds, outputs):
    """Runs the graph's operators leading to `outputs` on `feeds` (name -> NHWC array)."""
    values = dict(feeds)

    def val(name):
        key = name.split(":")[0]
        if key in values:
            return values[key]
        return graph.const(key)
    shapes = {}
    for n in graph.needed(outputs):
        if n.name in values:
            shapes[n.name] = values[n.name].shape
            continue
        a = [i for i in n.inputs]
        if n.op == "Cast":
            y = val(a[0]).astype(np.float32)
        elif n.op in ("Sub", "AddV2", "Add", "Mul", "RealDiv", "Maximum", "Minimum"):
            x0, x1 = val(a[0]).astype(np.float32), val(a[1]).astype(np.float32)
            y = {"Sub": np.subtract, "AddV2": np.add, "Add": np.add, "Mul": np.multiply,
                 "RealDiv": np.divide, "Maximum": np.maximum, "Minimum": np.minimum}[n.op](x0, x1)
        elif n.op == "Sigmoid":
            y = 1.0 / (1.0 + np.exp(-val(a[0])))
        elif n.op == "Relu":
            y = np.maximum(val(a[0]), 0)
        elif n.op == "Relu6":
            y = np.clip(val(a[0]), 0, 6)
        elif n.op in ("_FusedConv2D", "Conv2D", "FusedDepthwiseConv2dNative", "DepthwiseConv2dNative"):
            w = val(a[1])
            st = n.ints("strides")
            if any(d != 1 for d in n.ints("dilations")):
                raise FormatError("dilated convolution %s" % n.name)
            x = _pad_nhwc(val(a[0]), n, w.shape[0], w.shape[1], st[1], st[2])
            y = (_depthwise_np if "Depthwise" in n.op else _conv_np)(x, w, st[1], st[2])
            if n.op in ("_FusedConv2D", "FusedDepthwiseConv2dNative"):
                y = _fused(n, y, [val(i) for i in a[2:]])
        elif n.op == "ResizeBilinear":
            if n.flag("align_corners") or not n.flag("half_pixel_centers"):
                raise FormatError("resize %s: only half-pixel centres are read" % n.name)
            size = static_value(graph, a[1], shapes)
            y = _resize_bilinear_np(val(a[0]), int(size[0]), int(size[1]))
        elif n.op in ("Shape", "StridedSlice"):
            y = static_value(graph, n.name, shapes)
        elif n.op == "Transpose":
            y = np.transpose(val(a[0]), [int(i) for i in np.asarray(graph.const(a[1])).reshape(-1)])
        elif n.op in ("Pad", "PadV2"):
            fill = float(graph.const(a[2])) if n.op == "PadV2" else 0.0
            y = np.pad(val(a[0]), np.asarray(graph.const(a[1]), int), constant_values=fill)
        elif n.op == "LeakyRelu":
            x = val(a[0])
            y = np.where(x >= 0, x, x * np.float32(n.attr.get("alpha", {}).get("f", 0.2)))
        elif n.op == "MaxPool":
            _, kh, kw, _ = n.ints("ksize")
            _, sh, sw, _ = n.ints("strides")
            x = val(a[0])
            # SAME that pads nothing (a window as large as its stride, on a size it divides).
            unpadded = n.string("padding") == "VALID" or \
                same_padding(x.shape[1], kh, sh) == same_padding(x.shape[2], kw, sw) == (0, 0)
            if n.string("data_format", "NHWC") != "NHWC" or not unpadded:
                raise FormatError("pooling %s: only NHWC without padding is read" % n.name)
            oh, ow = (x.shape[1] - kh) // sh + 1, (x.shape[2] - kw) // sw + 1
            y = np.full((x.shape[0], oh, ow, x.shape[3]), -np.inf, np.float32)
            for i in range(kh):
                for j in range(kw):
                    y = np.maximum(y, x[:, i:i + sh * (oh - 1) + 1:sh, j:j + sw * (ow - 1) + 1:sw, :])
        elif n.op == "ConcatV2":
            axis = int(graph.const(a[-1]))
            y = np.concatenate([val(i) for i in a[:-1]], axis=axis)
        else:
            raise FormatError("operator %s (%s) is not read" % (n.op, n.name))
        values[n.name] = y
        shapes[n.name] = np.shape(y)
    return [val(o) for o in outputs]


def converter_main(argv, doc, name, convert):
    """The command line of a graph converter: MODEL_JSON OUTPUT_FOLDER [CHECK_IMAGE...]; converts
    with convert(src, dst, images) -> (largest difference, steps) into
    OUTPUT_FOLDER/NAME.mlmodelc/model.onnx. Exit status 0 when written, 1 with the reason on
    standard error when not, 2 for a wrong command line."""
    import sys
    import torch
    args = argv[1:]
    if len(args) < 2:
        sys.stderr.write(doc.split("\n\n")[1] + "\n")
        return 2
    src, out, images = args[0], args[1], args[2:]
    torch.set_num_threads(min(4, os.cpu_count() or 1))
    dst = os.path.join(out, name + ".mlmodelc", "model.onnx")
    try:
        worst, steps = convert(src, dst, images)
    except (OSError, FormatError, RuntimeError, KeyError, ValueError) as e:
        sys.stderr.write("cannot convert %s: %s\n" % (src, e))
        return 1
    if os.environ.get("VERBOSE"):
        print("%s: %d operators, largest difference %.2g" % (name, steps, worst))
    return 0
