"""A reader for the TFLite flatbuffer format, enough for float image networks, and a NumPy
interpreter of the operators those networks use.

The reader walks the flatbuffer with python3-flatbuffers' table API; the field numbers below
are those of TensorFlow Lite's public schema (tensorflow/lite/schema/schema.fbs). The
interpreter works in the file's own NHWC layout with the file's own weight layouts, so it shares
nothing with the PyTorch replay it checks.
"""
import struct

import numpy as np
from flatbuffers import number_types as nt
from flatbuffers.table import Table
from flatbuffers.util import GetBufferIdentifier

# BuiltinOperator codes.
ADD, AVERAGE_POOL_2D, CONCATENATION, CONV_2D, DEPTHWISE_CONV_2D = 0, 1, 2, 3, 4
DEPTH_TO_SPACE, DEQUANTIZE, LOGISTIC, MAX_POOL_2D, MUL, RELU, RELU6 = 5, 6, 14, 17, 18, 19, 21
RESHAPE, RESIZE_BILINEAR, CUSTOM, PAD, MEAN, SUB, HARD_SWISH = 22, 23, 32, 34, 40, 41, 117
DENSIFY = 124

OP_NAMES = {ADD: "ADD", AVERAGE_POOL_2D: "AVERAGE_POOL_2D", CONCATENATION: "CONCATENATION",
            CONV_2D: "CONV_2D", DEPTHWISE_CONV_2D: "DEPTHWISE_CONV_2D", DEQUANTIZE: "DEQUANTIZE",
            DEPTH_TO_SPACE: "DEPTH_TO_SPACE", DENSIFY: "DENSIFY",
            LOGISTIC: "LOGISTIC", MAX_POOL_2D: "MAX_POOL_2D", MUL: "MUL", RELU: "RELU",
            RELU6: "RELU6", RESHAPE: "RESHAPE", RESIZE_BILINEAR: "RESIZE_BILINEAR",
            CUSTOM: "CUSTOM", PAD: "PAD", MEAN: "MEAN", SUB: "SUB", HARD_SWISH: "HARD_SWISH"}

# TensorType codes.
TENSOR_TYPES = {0: np.float32, 1: np.float16, 2: np.int32, 3: np.uint8, 4: np.int64, 9: np.int8}

TRANSPOSE_CONV_BIAS = "Convolution2DTransposeBias"


class FormatError(Exception):
    pass


class _T:
    """A flatbuffer table with typed access by field number."""

    def __init__(self, buf, pos):
        self.t = Table(buf, pos)

    def _off(self, field):
        return self.t.Offset(4 + 2 * field)

    def scalar(self, field, flags, default=0):
        o = self._off(field)
        return self.t.Get(flags, o + self.t.Pos) if o else default

    def table(self, field):
        o = self._off(field)
        return _T(self.t.Bytes, self.t.Indirect(o + self.t.Pos)) if o else None

    def string(self, field):
        o = self._off(field)
        return self.t.String(o + self.t.Pos).decode("utf-8") if o else None

    def tables(self, field):
        o = self._off(field)
        if not o:
            return []
        start = self.t.Vector(o)
        return [_T(self.t.Bytes, self.t.Indirect(start + 4 * i)) for i in range(self.t.VectorLen(o))]

    def array(self, field, dtype):
        o = self._off(field)
        if not o:
            return np.zeros(0, dtype)
        start = self.t.Vector(o)
        n = self.t.VectorLen(o)
        return np.frombuffer(bytes(self.t.Bytes[start:start + n * np.dtype(dtype).itemsize]),
                             dtype=np.dtype(dtype).newbyteorder("<")).astype(dtype)


class Tensor:
    def __init__(self, index, name, shape, dtype, data):
        self.index, self.name, self.shape, self.dtype, self.data = index, name, shape, dtype, data


class Op:
    def __init__(self, code, name, inputs, outputs, options, custom):
        self.code, self.name = code, name
        self.inputs, self.outputs = inputs, outputs
        self.options = options  # dict of the builtin options this reader knows
        self.custom = custom    # custom option bytes


class _NoTable:
    """An absent options table: every field has its default."""

    def scalar(self, field, flags, default=0):
        return default


def _options(code, t):
    """The builtin options of one operator as a dict (field numbers of the schema)."""
    if t is None:
        t = _NoTable()
    b, i32 = nt.Int8Flags, nt.Int32Flags
    if code == CONV_2D:
        return dict(padding=t.scalar(0, b), stride_w=t.scalar(1, i32), stride_h=t.scalar(2, i32),
                    activation=t.scalar(3, b), dilation_w=t.scalar(4, i32, 1),
                    dilation_h=t.scalar(5, i32, 1))
    if code == DEPTHWISE_CONV_2D:
        return dict(padding=t.scalar(0, b), stride_w=t.scalar(1, i32), stride_h=t.scalar(2, i32),
                    depth_multiplier=t.scalar(3, i32), activation=t.scalar(4, b),
                    dilation_w=t.scalar(5, i32, 1), dilation_h=t.scalar(6, i32, 1))
    if code in (AVERAGE_POOL_2D, MAX_POOL_2D):
        return dict(padding=t.scalar(0, b), stride_w=t.scalar(1, i32), stride_h=t.scalar(2, i32),
                    filter_w=t.scalar(3, i32), filter_h=t.scalar(4, i32), activation=t.scalar(5, b))
    if code in (ADD, MUL, SUB):
        return dict(activation=t.scalar(0, b))
    if code == CONCATENATION:
        return dict(axis=t.scalar(0, i32), activation=t.scalar(1, b))
    if code == RESIZE_BILINEAR:
        return dict(align_corners=bool(t.scalar(2, nt.BoolFlags)),
                    half_pixel_centers=bool(t.scalar(3, nt.BoolFlags)))
    if code == MEAN:
        return dict(keep_dims=bool(t.scalar(0, nt.BoolFlags)))
    if code == DEPTH_TO_SPACE:
        return dict(block_size=t.scalar(0, i32))
    return {}


# SparseIndexVector union members: the element type of their one field, "values".
_INDEX_TYPES = {1: np.int32, 2: np.uint16, 3: np.uint8}


def _index_vector(meta, type_field, value_field):
    kind = meta.scalar(type_field, nt.Uint8Flags)
    table = meta.table(value_field)
    if kind not in _INDEX_TYPES or table is None:
        raise FormatError("sparse dimension without an index vector")
    return table.array(0, _INDEX_TYPES[kind]).astype(np.int64)


def densify(values, shape, sparsity):
    """The dense array of a sparse constant: `values` are the stored elements in traversal
    order, `sparsity` the tensor's SparsityParameters table (traversal order, block map and
    per-level dimension metadata, each level DENSE or SPARSE_CSR)."""
    order = [int(v) for v in sparsity.array(0, np.int32)]
    block_map = [int(v) for v in sparsity.array(1, np.int32)]
    levels = []
    for meta in sparsity.tables(2):
        if meta.scalar(0, nt.Int8Flags) == 0:
            levels.append(("dense", meta.scalar(1, nt.Int32Flags)))
        else:
            levels.append(("csr", _index_vector(meta, 2, 3), _index_vector(meta, 4, 5)))
    rank = len(shape)
    if len(order) != len(levels) or len(order) != rank + len(block_map):
        raise FormatError("sparse tensor of rank %d has %d levels" % (rank, len(levels)))
    block_size = []
    for b in range(len(block_map)):
        level = order.index(rank + b)
        if levels[level][0] != "dense":
            raise FormatError("sparse tensor with a sparse block dimension")
        block_size.append(levels[level][1])
    out = np.zeros(shape, dtype=values.dtype)
    flat = values.reshape(-1)
    used = 0
    coords = [0] * len(levels)

    def walk(level, parent):
        nonlocal used
        if level == len(levels):
            orig = [0] * rank
            for lv in range(len(levels)):
                d = order[lv]
                if d < rank:
                    orig[d] += coords[lv] * (block_size[block_map.index(d)] if d in block_map else 1)
            for lv in range(len(levels)):
                d = order[lv]
                if d >= rank:
                    orig[block_map[d - rank]] += coords[lv]
            if used >= flat.size:
                raise FormatError("sparse tensor holds fewer values than its indices name")
            out[tuple(orig)] = flat[used]
            used += 1
            return
        kind = levels[level]
        if kind[0] == "dense":
            for i in range(kind[1]):
                coords[level] = i
                walk(level + 1, parent * kind[1] + i)
        else:
            segments, indices = kind[1], kind[2]
            for k in range(int(segments[parent]), int(segments[parent + 1])):
                coords[level] = int(indices[k])
                walk(level + 1, k)

    walk(0, 0)
    if used != flat.size:
        raise FormatError("sparse tensor holds %d values, its indices name %d" % (flat.size, used))
    return out


class Model:
    """The first subgraph of a .tflite file: tensors (constants carry their data), operators in
    execution order, input and output tensor indices."""

    def __init__(self, data):
        if len(data) < 8 or GetBufferIdentifier(data, 0) != b"TFL3":
            raise FormatError("not a TFLite model (no TFL3 identifier)")
        root = _T(data, struct.unpack_from("<I", data, 0)[0])
        codes = []
        for oc in root.tables(1):
            code = max(oc.scalar(0, nt.Int8Flags), oc.scalar(3, nt.Int32Flags))
            codes.append((code, oc.string(1)))
        buffers = [b.array(0, np.uint8) for b in root.tables(4)]
        subgraphs = root.tables(2)
        if len(subgraphs) != 1:
            raise FormatError("expected one subgraph, found %d" % len(subgraphs))
        g = subgraphs[0]
        self.tensors = []
        for i, t in enumerate(g.tables(0)):
            ttype = t.scalar(1, nt.Int8Flags)
            if ttype not in TENSOR_TYPES:
                raise FormatError("tensor %d has unsupported type %d" % (i, ttype))
            if t.table(4) is not None and t.table(4).array(2, np.float32).size:
                raise FormatError("tensor %d is quantized; only float models are supported" % i)
            dtype = TENSOR_TYPES[ttype]
            shape = tuple(int(v) for v in t.array(0, np.int32))
            raw = buffers[t.scalar(2, nt.Uint32Flags)] if buffers else np.zeros(0, np.uint8)
            value = None
            if raw.size:
                value = np.frombuffer(raw.tobytes(), dtype=np.dtype(dtype).newbyteorder("<"))
                value = value.astype(dtype)
                sparsity = t.table(6)
                if sparsity is not None:
                    value = densify(value, shape, sparsity)
                elif value.size != int(np.prod(shape)):
                    raise FormatError("tensor %d holds %d values for shape %s" % (i, value.size, shape))
                else:
                    value = value.reshape(shape)
            self.tensors.append(Tensor(i, t.string(3), shape, dtype, value))
        self.ops = []
        for o in g.tables(3):
            code, custom_name = codes[o.scalar(0, nt.Uint32Flags)]
            name = custom_name if code == CUSTOM else OP_NAMES.get(code, "builtin %d" % code)
            self.ops.append(Op(code, name, [int(v) for v in o.array(1, np.int32)],
                               [int(v) for v in o.array(2, np.int32)],
                               _options(code, o.table(4)), bytes(o.array(5, np.uint8))))
        self.inputs = [int(v) for v in g.array(1, np.int32)]
        self.outputs = [int(v) for v in g.array(2, np.int32)]


def transpose_conv_options(custom):
    """Padding (1 same, 2 valid), stride w, stride h of the transposed convolution operator."""
    if len(custom) < 12:
        raise FormatError("%s options are %d bytes, expected 12" % (TRANSPOSE_CONV_BIAS, len(custom)))
    return struct.unpack_from("<iii", custom, 0)


def same_padding(size, kernel, stride, dilation=1):
    """TensorFlow's SAME padding along one axis: (before, after); the odd pixel goes after."""
    out = -(-size // stride)
    total = max((out - 1) * stride + (kernel - 1) * dilation + 1 - size, 0)
    return total // 2, total - total // 2


# ---------------------------------------------------------------------------------------------
# NumPy interpreter (NHWC, float64 accumulation).

def _act(x, a):
    if a == 0:
        return x
    if a == 1:
        return np.maximum(x, 0)
    if a == 3:
        return np.clip(x, 0, 6)
    raise FormatError("fused activation %d not supported" % a)


def _pad_nhwc(x, kh, kw, sh, sw, dh, dw, padding):
    if padding == 0:  # SAME
        ph = same_padding(x.shape[1], kh, sh, dh)
        pw = same_padding(x.shape[2], kw, sw, dw)
        return np.pad(x, ((0, 0), ph, pw, (0, 0))), ph, pw
    return x, (0, 0), (0, 0)


def _windows(x, kh, kw, sh, sw, dh, dw):
    """Yields (i, j, view) with view[n, oy, ox, c] = x[n, oy*sh + i*dh, ox*sw + j*dw, c]."""
    oh = (x.shape[1] - (kh - 1) * dh - 1) // sh + 1
    ow = (x.shape[2] - (kw - 1) * dw - 1) // sw + 1
    for i in range(kh):
        for j in range(kw):
            yield i, j, x[:, i * dh:i * dh + (oh - 1) * sh + 1:sh, j * dw:j * dw + (ow - 1) * sw + 1:sw, :]


def np_conv(x, w, b, o):
    """CONV_2D: w is OHWI."""
    kh, kw = w.shape[1], w.shape[2]
    xp, _, _ = _pad_nhwc(x, kh, kw, o["stride_h"], o["stride_w"], o["dilation_h"], o["dilation_w"], o["padding"])
    out = None
    for i, j, v in _windows(xp, kh, kw, o["stride_h"], o["stride_w"], o["dilation_h"], o["dilation_w"]):
        term = np.tensordot(v, w[:, i, j, :].astype(np.float64), axes=([3], [1]))
        out = term if out is None else out + term
    if b is not None:
        out = out + b
    return _act(out, o["activation"])


def np_depthwise(x, w, b, o):
    """DEPTHWISE_CONV_2D: w is 1HW(C*multiplier)."""
    kh, kw, cm = w.shape[1], w.shape[2], w.shape[3]
    mult = o["depth_multiplier"] or cm // x.shape[3]
    if mult != 1:
        x = np.repeat(x, mult, axis=3)
    xp, _, _ = _pad_nhwc(x, kh, kw, o["stride_h"], o["stride_w"], o["dilation_h"], o["dilation_w"], o["padding"])
    out = None
    for i, j, v in _windows(xp, kh, kw, o["stride_h"], o["stride_w"], o["dilation_h"], o["dilation_w"]):
        term = v * w[0, i, j, :]
        out = term if out is None else out + term
    if b is not None:
        out = out + b
    return _act(out, o["activation"])


def np_pool(x, o, average):
    kh, kw, sh, sw = o["filter_h"], o["filter_w"], o["stride_h"], o["stride_w"]
    if o["padding"] == 0:
        ph = same_padding(x.shape[1], kh, sh)
        pw = same_padding(x.shape[2], kw, sw)
    else:
        ph = pw = (0, 0)
    fill = 0.0 if average else -np.inf
    xp = np.pad(x, ((0, 0), ph, pw, (0, 0)), constant_values=fill)
    ones = np.pad(np.ones(x.shape[:3] + (1,)), ((0, 0), ph, pw, (0, 0)))
    total = count = best = None
    for _, _, v in _windows(xp, kh, kw, sh, sw, 1, 1):
        total = v if total is None else total + v
        best = v if best is None else np.maximum(best, v)
    for _, _, v in _windows(ones, kh, kw, sh, sw, 1, 1):
        count = v if count is None else count + v
    # TFLite divides by the number of input pixels under the window, padding left out.
    return _act(total / count if average else best, o["activation"])


def np_resize_bilinear(x, size, align_corners, half_pixel_centers):
    n, h, w, c = x.shape
    oh, ow = int(size[0]), int(size[1])

    def axis(out_size, in_size):
        if align_corners and out_size > 1:
            scale = (in_size - 1) / (out_size - 1)
        else:
            scale = in_size / out_size
        pos = np.arange(out_size, dtype=np.float64)
        src = (pos + 0.5) * scale - 0.5 if half_pixel_centers else pos * scale
        lo = np.floor(src)
        frac = src - lo
        lo_c = np.clip(lo, 0, in_size - 1).astype(int)
        hi_c = np.clip(lo + 1, 0, in_size - 1).astype(int)
        # Below the first pixel both ends are pixel 0, so the weights do not matter.
        return lo_c, hi_c, frac

    y0, y1, fy = axis(oh, h)
    x0, x1, fx = axis(ow, w)
    top = x[:, y0][:, :, x0] * (1 - fx)[None, None, :, None] + x[:, y0][:, :, x1] * fx[None, None, :, None]
    bot = x[:, y1][:, :, x0] * (1 - fx)[None, None, :, None] + x[:, y1][:, :, x1] * fx[None, None, :, None]
    return top * (1 - fy)[None, :, None, None] + bot * fy[None, :, None, None]


def np_transpose_conv_bias(x, w, b, custom):
    """Transposed convolution with bias: w is OHWI; SAME output = input * stride."""
    padding, sw, sh = transpose_conv_options(custom)
    n, h, wd, c = x.shape
    o, kh, kw, _ = w.shape
    full_h, full_w = (h - 1) * sh + kh, (wd - 1) * sw + kw
    out = np.zeros((n, full_h, full_w, o))
    for i in range(kh):
        for j in range(kw):
            out[:, i:i + (h - 1) * sh + 1:sh, j:j + (wd - 1) * sw + 1:sw, :] += np.tensordot(
                x, w[:, i, j, :].astype(np.float64), axes=([3], [1]))
    if padding == 2:  # VALID
        oh, ow = full_h, full_w
    else:
        oh, ow = h * sh, wd * sw
    top = (full_h - oh) // 2 if full_h > oh else 0
    left = (full_w - ow) // 2 if full_w > ow else 0
    out = out[:, top:top + oh, left:left + ow, :]
    return out + b


def np_depth_to_space(x, block):
    """DEPTH_TO_SPACE: out[n, h*b + i, w*b + j, c] = x[n, h, w, (i*b + j)*C + c]."""
    n, h, w, c = x.shape
    oc = c // (block * block)
    return x.reshape(n, h, w, block, block, oc).transpose(0, 1, 3, 2, 4, 5).reshape(n, h * block, w * block, oc)


def run_numpy(model, image_nhwc):
    """Runs the model on one NHWC float image; returns the first output (float64 NHWC)."""
    return run_numpy_all(model, image_nhwc)[0]


def run_numpy_all(model, image_nhwc):
    """Runs the model on one NHWC float image; returns every output, in the model's order."""
    values = {}
    for t in model.tensors:
        if t.data is not None:
            values[t.index] = t.data
    values[model.inputs[0]] = image_nhwc.astype(np.float64)

    def val(i):
        return None if i < 0 else values[i]

    for op in model.ops:
        ins = [val(i) for i in op.inputs]
        o = op.options
        c = op.code
        if c in (DEQUANTIZE, DENSIFY):
            # Sparse constants were made dense when the file was read.
            r = ins[0].astype(np.float32)
        elif c == PAD:
            r = np.pad(ins[0], [tuple(int(v) for v in p) for p in ins[1]])
        elif c == DEPTH_TO_SPACE:
            r = np_depth_to_space(ins[0], o["block_size"])
        elif c == CONV_2D:
            r = np_conv(ins[0], ins[1], ins[2] if len(ins) > 2 else None, o)
        elif c == DEPTHWISE_CONV_2D:
            r = np_depthwise(ins[0], ins[1], ins[2] if len(ins) > 2 else None, o)
        elif c == ADD:
            r = _act(ins[0] + ins[1], o["activation"])
        elif c == SUB:
            r = _act(ins[0] - ins[1], o["activation"])
        elif c == MUL:
            r = _act(ins[0] * ins[1], o["activation"])
        elif c == RELU:
            r = np.maximum(ins[0], 0)
        elif c == RELU6:
            r = np.clip(ins[0], 0, 6)
        elif c == HARD_SWISH:
            r = ins[0] * np.clip(ins[0] + 3, 0, 6) / 6
        elif c == LOGISTIC:
            with np.errstate(over="ignore"):
                r = 1 / (1 + np.exp(-ins[0]))
        elif c == AVERAGE_POOL_2D:
            r = np_pool(ins[0], o, True)
        elif c == MAX_POOL_2D:
            r = np_pool(ins[0], o, False)
        elif c == MEAN:
            axes = tuple(int(a) % ins[0].ndim for a in np.atleast_1d(ins[1]))
            r = ins[0].mean(axis=axes, keepdims=o["keep_dims"])
        elif c == RESIZE_BILINEAR:
            r = np_resize_bilinear(ins[0], ins[1], o["align_corners"], o["half_pixel_centers"])
        elif c == CONCATENATION:
            r = _act(np.concatenate(ins, axis=o["axis"] % ins[0].ndim), o["activation"])
        elif c == RESHAPE:
            r = ins[0].reshape(model.tensors[op.outputs[0]].shape)
        elif c == CUSTOM and op.name == TRANSPOSE_CONV_BIAS:
            r = np_transpose_conv_bias(ins[0], ins[1], ins[2], op.custom)
        else:
            raise FormatError("operator %s not supported" % op.name)
        values[op.outputs[0]] = r
    return [values[i] for i in model.outputs]
