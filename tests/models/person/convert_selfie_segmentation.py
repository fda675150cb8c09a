"""Converts MediaPipe's selfie segmentation networks and its person detector (TFLite files) into
ONNX files the mask tool runs with OpenCV's dnn module, and checks every conversion, as OpenCV
runs it, against the NumPy interpreter of tflite.py.

usage: convert_selfie_segmentation.py [--detector] PACKAGE_FOLDER OUTPUT_FOLDER [CHECK_IMAGE...]

PACKAGE_FOLDER holds selfie_segmentation.tflite and selfie_segmentation_landscape.tflite (the
npm package @mediapipe/selfie_segmentation, unpacked). OUTPUT_FOLDER receives
  SelfieSegmentation.mlmodelc/model.onnx           input "image" [1,3,256,256]
  SelfieSegmentationLandscape.mlmodelc/model.onnx  input "image" [1,3,144,256]
each image -> output "mask" [1,1,H,W]: image is RGB in [0,1], rows from the top (the picture
stretched to the network's size); mask is the person probability in [0,1].

With --detector, PACKAGE_FOLDER holds pose_detection.tflite (the person detector of the npm
package @mediapipe/pose, taken out of its packed assets) and OUTPUT_FOLDER receives
  PersonDetector.mlmodelc/model.onnx  input "image" [1,3,H,W] RGB in [0,1], H and W multiples
                                      of 32 (224 x 224 is the size it was made for)
image -> outputs "boxes" [1,A,12] and "scores" [1,A,1]: for each anchor (cells of the 8, 16
and 32 pixel grids, rows from the top, 2, 2 and 6 anchors per cell) the offsets in input pixels
of a head box (centre x, centre y, width, height) and of four key points (x, y each: the middle
of the hips, a point whose distance from it is the radius of the body's circle, the middle of
the shoulders, a second point of the upper body), and the score before the logistic function.

A model is written (through a temporary name, renamed into place; a model.pt of an older
conversion beside it is removed) only when OpenCV loads the written file and its output matches
the NumPy interpreter on random pictures and on the CHECK_IMAGEs (any picture OpenCV reads)
within 1e-3 (relative to an output's largest value where that exceeds 1), one picture at a
time. Exit status 0 when every model was written, 1 otherwise, with the reason on standard
error.
"""
import os
import sys

import cv2
import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import onnxfile  # noqa: E402
import tflite  # noqa: E402

# (file in the package, name of the converted model, bottom of the network's input range,
#  names of its outputs)
MODELS = [("selfie_segmentation.tflite", "SelfieSegmentation", 0.0, ("mask",)),
          ("selfie_segmentation_landscape.tflite", "SelfieSegmentationLandscape", 0.0, ("mask",))]
DETECTOR = [("pose_detection.tflite", "PersonDetector", -1.0, ("boxes", "scores"))]
# Float rounding over some 250 operators reaches a few 1e-4 on real photographs (a person
# probability near one half, where the logistic function is steepest); an operator converted
# wrongly differs by far more. 1e-3 is a quarter of one step of the mask's bytes.
TOLERANCE = 1e-3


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
            # Widening and densifying constants happen once, here; sparse constants were made
            # dense when the file was read.
            if op.code in (tflite.DEQUANTIZE, tflite.DENSIFY) and op.inputs[0] in known:
                known[op.outputs[0]] = known[op.inputs[0]]
                continue
            self.steps.append(op)
        # A PAD of zeros around the picture that feeds one convolution without padding of its
        # own becomes that convolution's padding: no padded copy of the activations is made.
        users = {}
        for op in self.steps:
            for i in op.inputs:
                users.setdefault(i, []).append(op)
        self.conv_padding = {}  # id(convolution) -> (its real input, (rows, columns))
        folded = set()
        for op in self.steps:
            if op.code != tflite.PAD or op.outputs[0] in model.outputs:
                continue
            after = users.get(op.outputs[0], [])
            p = [[int(v) for v in row] for row in model.tensors[op.inputs[1]].data]
            if (len(after) == 1 and after[0].code in (tflite.CONV_2D, tflite.DEPTHWISE_CONV_2D)
                    and after[0].inputs[0] == op.outputs[0] and after[0].options["padding"] == 1
                    and len(p) == 4 and p[0] == [0, 0] and p[3] == [0, 0]
                    and p[1][0] == p[1][1] and p[2][0] == p[2][1]):
                self.conv_padding[id(after[0])] = (op.inputs[0], (p[1][0], p[2][0]))
                folded.add(id(op))
        self.steps = [op for op in self.steps if id(op) not in folded]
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
        # DEPTH_TO_SPACE as a transposed convolution of stride and size the block that copies
        # each input channel to its place in the block: unlike a reshape into blocks, it holds
        # no picture size, so the saved network runs on larger pictures too. TFLite's channel
        # order is (row in block, column in block, channel).
        self.spread = {}
        for op in self.steps:
            if op.code == tflite.DEPTH_TO_SPACE:
                b, ch = op.options["block_size"], int(shapes[op.inputs[0]][3])
                out = ch // (b * b)
                spread = torch.zeros(ch, out, b, b)
                for i in range(b):
                    for j in range(b):
                        for c in range(out):
                            spread[(i * b + j) * out + c, c, i, j] = 1.0
                name = "s%d" % len(self.spread)
                self.register_buffer(name, spread)
                self.spread[id(op)] = name

    def _const(self, index):
        return torch.from_numpy(self.model.tensors[index].data.astype(np.float32).copy())

    def _conv_input(self, op, x, wt, o, values):
        """The input of a convolution and the even padding it adds itself: a folded PAD's,
        or TensorFlow's SAME padding (made explicit only where it is uneven)."""
        folded = self.conv_padding.get(id(op))
        if folded is not None:
            return values[folded[0]], folded[1]
        if o["padding"] != 0:
            return x, (0, 0)
        left, right, top, bottom = _same_pad(int(x.shape[2]), int(x.shape[3]), int(wt.shape[2]), int(wt.shape[3]),
                                             o["stride_h"], o["stride_w"], o["dilation_h"], o["dilation_w"])
        if left == right and top == bottom:
            return x, (top, left)
        return F.pad(x, (left, right, top, bottom)), (0, 0)

    def _act(self, x, a):
        if a == 0:
            return x
        if a == 1:
            return F.relu(x)
        if a == 3:
            return torch.clamp_(x, 0, 6)  # in place: x is the operator's own new result
        raise tflite.FormatError("fused activation %d not supported" % a)

    def forward(self, image):
        values = {self.model.inputs[0]: image}
        for op in self.steps:
            w = [getattr(self, n) if n else None for n in self.weights[id(op)]]
            x = values.get(op.inputs[0])  # None for a folded PAD's output
            o = op.options
            c = op.code

            def arg(p):
                if w[p] is not None:
                    return w[p]
                return values[op.inputs[p]]

            if c == tflite.CONV_2D:
                wt = arg(1)
                x, pad = self._conv_input(op, x, wt, o, values)
                bias = arg(2) if len(op.inputs) > 2 and op.inputs[2] >= 0 else None
                r = F.conv2d(x, wt, bias, (o["stride_h"], o["stride_w"]), pad,
                             (o["dilation_h"], o["dilation_w"]))
                r = self._act(r, o["activation"])
            elif c == tflite.DEPTHWISE_CONV_2D:
                wt = arg(1)
                x, pad = self._conv_input(op, x, wt, o, values)
                bias = arg(2) if len(op.inputs) > 2 and op.inputs[2] >= 0 else None
                r = F.conv2d(x, wt, bias, (o["stride_h"], o["stride_w"]), pad,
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
            elif c == tflite.PAD:
                p = [[int(v) for v in row] for row in self.model.tensors[op.inputs[1]].data]
                if x.dim() != 4 or p[0] != [0, 0]:
                    raise tflite.FormatError("PAD is supported on pictures only")
                # NHWC paddings; F.pad takes the last dimension first (W, H, C in NCHW).
                r = F.pad(x, (p[2][0], p[2][1], p[1][0], p[1][1], p[3][0], p[3][1]))
            elif c == tflite.DEPTH_TO_SPACE:
                b = o["block_size"]
                r = F.conv_transpose2d(x, getattr(self, self.spread[id(op)]), None, (b, b))
            elif c == tflite.RESHAPE:
                shape = list(self.shapes[op.outputs[0]])
                if len(shape) == 4:
                    raise tflite.FormatError("RESHAPE to a picture is not supported")
                if x.dim() == 4:
                    x = x.permute(0, 2, 3, 1)  # back to the file's NHWC order
                # The batch follows the input, so that several pictures run at once, and the
                # second dimension takes the rest (the anchors of a larger picture).
                r = x.reshape([x.shape[0], -1] + shape[2:])
            elif c == tflite.CONCATENATION:
                parts = [values[i] for i in op.inputs]
                axis = o["axis"] % parts[0].dim()
                if parts[0].dim() == 4:
                    axis = {0: 0, 1: 2, 2: 3, 3: 1}[axis]
                r = self._act(torch.cat(parts, dim=axis), o["activation"])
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
                    # SAME: the windows at the edges average over the pixels they cover only,
                    # the mean over the padded window rescaled by the share of it those are
                    # (a constant of the mean's own shape: OpenCV divides by no other).
                    pad = _same_pad(int(x.shape[2]), int(x.shape[3]), kh, kw, sh, sw, 1, 1)
                    total = F.avg_pool2d(F.pad(x, pad), (kh, kw), (sh, sw))
                    ones = torch.ones(1, int(x.shape[1]), int(x.shape[2]), int(x.shape[3]), dtype=x.dtype)
                    share = F.avg_pool2d(F.pad(ones, pad), (kh, kw), (sh, sw))
                    r = total / share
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
                double = size == [2 * int(self.shapes[op.inputs[0]][1]), 2 * int(self.shapes[op.inputs[0]][2])]
                if double and o["half_pixel_centers"] and not o["align_corners"]:
                    # Doubling written as a factor, not a size, keeps the saved module usable
                    # on larger pictures (a detector then scans them whole).
                    r = F.interpolate(x, scale_factor=2.0, mode="bilinear", align_corners=False)
                elif o["align_corners"]:
                    r = F.interpolate(x, size=size, mode="bilinear", align_corners=True)
                elif o["half_pixel_centers"]:
                    r = F.interpolate(x, size=size, mode="bilinear", align_corners=False)
                else:
                    raise tflite.FormatError("RESIZE_BILINEAR without half-pixel centres not supported")
            else:
                raise tflite.FormatError("operator %s not supported" % op.name)
            values[op.outputs[0]] = r
        if len(self.model.outputs) == 1:
            return values[self.model.outputs[0]]
        return tuple(values[i] for i in self.model.outputs)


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
    for path in images:
        bgr = cv2.imread(path, cv2.IMREAD_COLOR)
        if bgr is None:
            continue
        rgb = cv2.resize(bgr, (w, h), interpolation=cv2.INTER_AREA)[:, :, ::-1]
        pics.append((rgb.astype(np.float32) / 255.0).copy())
    return pics


class _Ranged(torch.nn.Module):
    """The network behind a map of [0,1] pictures onto the range it was trained on."""

    def __init__(self, net, low):
        super().__init__()
        self.net = net
        self.low = float(low)

    def forward(self, image):
        return self.net(image * (1.0 - self.low) + self.low)


def _nchw(a):
    """An output of the NumPy interpreter (NHWC where it is a picture) in the replay's layout."""
    return a.transpose(0, 3, 1, 2) if a.ndim == 4 else a


def convert(src, dst, images, low=0.0, outputs=("mask",)):
    """Converts one network; the written file takes one RGB picture in [0,1] (mapped onto
    [low, 1] for the network) and gives `outputs`, named in the network's order. Returns the
    largest difference of OpenCV's run of the file from the NumPy interpreter (relative to each
    output's largest value when that exceeds 1) and the number of operators."""
    with open(src, "rb") as f:
        model = tflite.Model(f.read())
    h, w = input_size(model)
    module = Replay(model).eval()
    if low != 0.0:
        module = _Ranged(module, low).eval()
    if len(outputs) != len(model.outputs):
        raise tflite.FormatError("%d outputs, expected %d" % (len(model.outputs), len(outputs)))

    def cases():
        for pic in check_pictures(h, w, images):
            wants = tflite.run_numpy_all(model, pic[None] * (1.0 - low) + low)
            yield pic.transpose(2, 0, 1)[None].copy(), [_nchw(want) for want in wants]
    worst = onnxfile.save_checked(module, torch.zeros(1, 3, h, w), dst, outputs, cases(), TOLERANCE,
                                  tflite.FormatError)
    return worst, len(model.ops)


def main(argv):
    args = argv[1:]
    models = MODELS
    if args[:1] == ["--detector"]:
        models = DETECTOR
        args = args[1:]
    if len(args) < 2:
        sys.stderr.write(__doc__.split("\n\n")[1] + "\n")
        return 2
    package, out = args[0], args[1]
    images = args[2:]
    torch.set_num_threads(min(4, os.cpu_count() or 1))
    for file_name, name, low, outputs in models:
        src = os.path.join(package, file_name)
        dst = os.path.join(out, name + ".mlmodelc", "model.onnx")
        try:
            worst, ops = convert(src, dst, images, low, outputs)
        except (OSError, tflite.FormatError, RuntimeError) as e:
            sys.stderr.write("cannot convert %s: %s\n" % (src, e))
            return 1
        if os.environ.get("VERBOSE"):
            print("%s: %d operators, largest difference %.2g" % (name, ops, worst))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
