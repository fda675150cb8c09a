"""Converts MediaPipe's selfie segmentation networks (TFLite files) into TorchScript files the
mask tool runs, and checks every conversion against the NumPy interpreter of tflite.py.

usage: convert_selfie_segmentation.py PACKAGE_FOLDER OUTPUT_FOLDER [CHECK_IMAGE...]

PACKAGE_FOLDER holds selfie_segmentation.tflite and selfie_segmentation_landscape.tflite (the
npm package @mediapipe/selfie_segmentation, unpacked). OUTPUT_FOLDER receives
  SelfieSegmentation.mlmodelc/model.pt           input "image" [1,3,256,256]
  SelfieSegmentationLandscape.mlmodelc/model.pt  input "image" [1,3,144,256]
each forward(image) -> mask [1,1,H,W]: image is RGB in [0,1], rows from the top (the picture
stretched to the network's size); mask is the person probability in [0,1].

A model is written (through a temporary name, renamed into place) only when the saved file
loads back and its output matches the NumPy interpreter on random pictures and on the
CHECK_IMAGEs (any PNG or JPEG that torchvision-free decoding can read via OpenCV, if present)
within 1e-4. Exit status 0 when both models were written, 1 otherwise, with the reason on
standard error.
"""
import os
import sys
import tempfile
import warnings

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tflite  # noqa: E402

MODELS = [("selfie_segmentation.tflite", "SelfieSegmentation"),
          ("selfie_segmentation_landscape.tflite", "SelfieSegmentationLandscape")]
TOLERANCE = 1e-4


def _same_pad(h, w, kh, kw, sh, sw, dh, dw):
    top, bottom = tflite.same_padding(h, kh, sh, dh)
    left, right = tflite.same_padding(w, kw, sw, dw)
    return (left, right, top, bottom)


class Replay(torch.nn.Module):
    """The TFLite operator list replayed in NCHW with PyTorch operators."""

    def __init__(self, model):
        super().__init__()
        self.model = model
        self.consts = {}
        n = 0
        for t in model.tensors:
            if t.data is None or t.dtype not in (np.float32, np.float16):
                continue
            name = "c%d" % n
            n += 1
            self.register_buffer(name, torch.from_numpy(t.data.astype(np.float32).copy()))
            self.consts[t.index] = name
        # Constant-folded DEQUANTIZE outputs and converted weight layouts, as buffers.
        self.prepared = {}
        self.steps = []
        shapes = {t.index: t.shape for t in model.tensors}
        known = {i: self._const(i) for i in self.consts}
        for op in model.ops:
            if op.code == tflite.DEQUANTIZE and op.inputs[0] in known:
                known[op.outputs[0]] = known[op.inputs[0]]
                continue
            self.steps.append(op)
        self.known = known
        self.shapes = shapes
        # Weights in PyTorch's layout, made once.
        k = 0
        self.weights = {}
        for op in self.steps:
            names = []
            for pos, i in enumerate(op.inputs):
                if i in known and pos > 0:
                    w = known[i]
                    if op.code == tflite.CONV_2D and pos == 1:
                        w = w.permute(0, 3, 1, 2)  # OHWI -> OIHW
                    elif op.code == tflite.DEPTHWISE_CONV_2D and pos == 1:
                        w = w.permute(3, 0, 1, 2)  # 1HWC -> C1HW
                    elif op.code == tflite.CUSTOM and pos == 1:
                        w = w.permute(3, 0, 1, 2)  # OHWI -> IOHW
                    elif w.dim() == 1 and op.code in (tflite.ADD, tflite.MUL, tflite.SUB):
                        w = w.reshape(1, -1, 1, 1)  # per-channel constant over NCHW
                    elif w.dim() == 4 and op.code in (tflite.ADD, tflite.MUL, tflite.SUB):
                        w = w.permute(0, 3, 1, 2)
                    name = "w%d" % k
                    k += 1
                    self.register_buffer(name, w.contiguous().clone())
                    names.append(name)
                else:
                    names.append(None)
            self.weights[id(op)] = names

    def _const(self, index):
        return torch.from_numpy(self.model.tensors[index].data.astype(np.float32).copy())

    def _act(self, x, a):
        if a == 0:
            return x
        if a == 1:
            return F.relu(x)
        if a == 3:
            return torch.clamp(x, 0, 6)
        raise tflite.FormatError("fused activation %d not supported" % a)

    def forward(self, image):
        values = {self.model.inputs[0]: image}
        for op in self.steps:
            w = [getattr(self, n) if n else None for n in self.weights[id(op)]]
            x = values[op.inputs[0]]
            o = op.options
            c = op.code

            def arg(p):
                if w[p] is not None:
                    return w[p]
                return values[op.inputs[p]]

            if c == tflite.CONV_2D:
                wt = arg(1)
                kh, kw = wt.shape[2], wt.shape[3]
                if o["padding"] == 0:
                    x = F.pad(x, _same_pad(int(x.shape[2]), int(x.shape[3]), kh, kw, o["stride_h"], o["stride_w"],
                                           o["dilation_h"], o["dilation_w"]))
                bias = arg(2) if len(op.inputs) > 2 and op.inputs[2] >= 0 else None
                r = F.conv2d(x, wt, bias, (o["stride_h"], o["stride_w"]), 0,
                             (o["dilation_h"], o["dilation_w"]))
                r = self._act(r, o["activation"])
            elif c == tflite.DEPTHWISE_CONV_2D:
                wt = arg(1)
                kh, kw = wt.shape[2], wt.shape[3]
                if o["padding"] == 0:
                    x = F.pad(x, _same_pad(int(x.shape[2]), int(x.shape[3]), kh, kw, o["stride_h"], o["stride_w"],
                                           o["dilation_h"], o["dilation_w"]))
                bias = arg(2) if len(op.inputs) > 2 and op.inputs[2] >= 0 else None
                r = F.conv2d(x, wt, bias, (o["stride_h"], o["stride_w"]), 0,
                             (o["dilation_h"], o["dilation_w"]), groups=int(x.shape[1]))
                r = self._act(r, o["activation"])
            elif c == tflite.CUSTOM and op.name == tflite.TRANSPOSE_CONV_BIAS:
                padding, sw, sh = tflite.transpose_conv_options(op.custom)
                wt = arg(1)
                kh, kw = wt.shape[2], wt.shape[3]
                r = F.conv_transpose2d(x, wt, arg(2), (sh, sw))
                if padding != 2:  # SAME: output = input * stride, the surplus cut evenly
                    oh, ow = int(x.shape[2]) * sh, int(x.shape[3]) * sw
                    top = max(int(r.shape[2]) - oh, 0) // 2
                    left = max(int(r.shape[3]) - ow, 0) // 2
                    r = r[:, :, top:top + oh, left:left + ow]
            elif c in (tflite.ADD, tflite.MUL, tflite.SUB):
                y = arg(1)
                r = x + y if c == tflite.ADD else (x * y if c == tflite.MUL else x - y)
                r = self._act(r, o["activation"])
            elif c == tflite.RELU:
                r = F.relu(x)
            elif c == tflite.RELU6:
                r = torch.clamp(x, 0, 6)
            elif c == tflite.HARD_SWISH:
                r = x * torch.clamp(x + 3, 0, 6) / 6
            elif c == tflite.LOGISTIC:
                r = torch.sigmoid(x)
            elif c in (tflite.AVERAGE_POOL_2D, tflite.MAX_POOL_2D):
                kh, kw, sh, sw = o["filter_h"], o["filter_w"], o["stride_h"], o["stride_w"]
                if c == tflite.MAX_POOL_2D:
                    if o["padding"] == 0:
                        x = F.pad(x, _same_pad(int(x.shape[2]), int(x.shape[3]), kh, kw, sh, sw, 1, 1),
                                  value=float("-inf"))
                    r = F.max_pool2d(x, (kh, kw), (sh, sw))
                elif o["padding"] == 0:
                    pad = _same_pad(int(x.shape[2]), int(x.shape[3]), kh, kw, sh, sw, 1, 1)
                    total = F.avg_pool2d(F.pad(x, pad), (kh, kw), (sh, sw), divisor_override=1)
                    ones = torch.ones(1, 1, int(x.shape[2]), int(x.shape[3]), dtype=x.dtype)
                    count = F.avg_pool2d(F.pad(ones, pad), (kh, kw), (sh, sw), divisor_override=1)
                    r = total / count
                else:
                    r = F.avg_pool2d(x, (kh, kw), (sh, sw))
                r = self._act(r, o["activation"])
            elif c == tflite.MEAN:
                axes = [int(a) % 4 for a in np.atleast_1d(self.model.tensors[op.inputs[1]].data)]
                nchw = {0: 0, 1: 2, 2: 3, 3: 1}
                r = x.mean(dim=[nchw[a] for a in axes], keepdim=o["keep_dims"])
                if not o["keep_dims"]:
                    raise tflite.FormatError("MEAN without keep_dims not supported")
            elif c == tflite.RESIZE_BILINEAR:
                size = [int(v) for v in self.model.tensors[op.inputs[1]].data]
                if o["align_corners"]:
                    r = F.interpolate(x, size=size, mode="bilinear", align_corners=True)
                elif o["half_pixel_centers"]:
                    r = F.interpolate(x, size=size, mode="bilinear", align_corners=False)
                else:
                    raise tflite.FormatError("RESIZE_BILINEAR without half-pixel centres not supported")
            else:
                raise tflite.FormatError("operator %s not supported" % op.name)
            values[op.outputs[0]] = r
        return values[self.model.outputs[0]]


def input_size(model):
    shape = model.tensors[model.inputs[0]].shape
    if len(shape) != 4 or shape[0] != 1 or shape[3] != 3:
        raise tflite.FormatError("input shape %s is not [1,H,W,3]" % (shape,))
    return shape[1], shape[2]


def check_pictures(h, w, images):
    """Pictures to compare on: fixed random ones (seeded) and the check images, stretched."""
    rng = np.random.default_rng(20240607)
    pics = [rng.random((h, w, 3)).astype(np.float32),
            np.full((h, w, 3), 0.5, np.float32)]
    try:
        import cv2  # noqa: F401  (python3-opencv may be absent; the random pictures suffice)
        for path in images:
            bgr = cv2.imread(path, cv2.IMREAD_COLOR)
            if bgr is None:
                continue
            rgb = cv2.resize(bgr, (w, h), interpolation=cv2.INTER_AREA)[:, :, ::-1]
            pics.append((rgb.astype(np.float32) / 255.0).copy())
    except ImportError:
        for path in images:
            pic = _read_ppm_via_numpy(path, h, w)
            if pic is not None:
                pics.append(pic)
    return pics


def _read_ppm_via_numpy(path, h, w):
    """A binary PPM (P6) picture, nearest-neighbour stretched; None for anything else."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    if not data.startswith(b"P6"):
        return None
    parts = data.split(maxsplit=4)
    pw, ph, maxval = int(parts[1]), int(parts[2]), int(parts[3])
    pix = np.frombuffer(parts[4][:pw * ph * 3], np.uint8).reshape(ph, pw, 3)
    ys = (np.arange(h) * ph // h)
    xs = (np.arange(w) * pw // w)
    return (pix[ys][:, xs].astype(np.float32) / maxval).copy()


def convert(src, dst, images):
    with open(src, "rb") as f:
        model = tflite.Model(f.read())
    h, w = input_size(model)
    module = Replay(model).eval()
    example = torch.zeros(1, 3, h, w)
    with torch.no_grad(), warnings.catch_warnings():
        # The network has fixed sizes: the shapes the trace bakes in are meant.
        warnings.simplefilter("ignore", torch.jit.TracerWarning)
        traced = torch.jit.trace(module, example, check_trace=False)
        frozen = torch.jit.freeze(traced)
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=".model.pt.tmp-", dir=os.path.dirname(dst))
    os.close(fd)
    try:
        frozen.save(tmp)
        loaded = torch.jit.load(tmp)
        worst = 0.0
        for pic in check_pictures(h, w, images):
            want = tflite.run_numpy(model, pic[None])[0, :, :, 0]
            with torch.no_grad():
                got = loaded(torch.from_numpy(pic.transpose(2, 0, 1)[None].copy()))[0, 0].numpy()
            if got.shape != want.shape:
                raise tflite.FormatError("output %s, expected %s" % (got.shape, want.shape))
            worst = max(worst, float(np.abs(got - want).max()))
        if worst > TOLERANCE:
            raise tflite.FormatError("converted model differs from the reference by %.3g" % worst)
        os.chmod(tmp, 0o644)
        os.replace(tmp, dst)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)
    return worst, len(model.ops)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__.split("\n\n")[1] + "\n")
        return 2
    package, out = argv[1], argv[2]
    images = argv[3:]
    torch.set_num_threads(min(4, os.cpu_count() or 1))
    for file_name, name in MODELS:
        src = os.path.join(package, file_name)
        dst = os.path.join(out, name + ".mlmodelc", "model.pt")
        try:
            worst, ops = convert(src, dst, images)
        except (OSError, tflite.FormatError, RuntimeError) as e:
            sys.stderr.write("cannot convert %s: %s\n" % (src, e))
            return 1
        if os.environ.get("VERBOSE"):
            print("%s: %d operators, largest difference %.2g" % (name, ops, worst))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
