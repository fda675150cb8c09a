"""Writes a converted network as the ONNX file the mask tool runs with OpenCV's dnn module, and
installs it only when OpenCV itself, loading the written file, reproduces the reference outputs.

The file takes one input, "image" [1,3,H,W] float, and gives the named outputs. It is exported
at ONNX opset 9: there a padding's sizes are attributes of its Pad node, while later opsets
compute them with shape operators OpenCV 4.6 cannot import. No axis is declared dynamic (that
adds more shape operators); OpenCV reshapes the network for another input size by itself.
"""
import os
import re
import tempfile
import warnings

import cv2
import numpy as np
import torch

OPSET = 9
INPUT = "image"


def export(module, example, path, outputs, error=RuntimeError):
    """Writes `module`, traced on `example` [1,3,H,W], to `path`."""
    with torch.no_grad(), warnings.catch_warnings():
        # Sizes taken from tensors while tracing are meant to be fixed.
        warnings.simplefilter("ignore", torch.jit.TracerWarning)
        # Opset 9's Upsample is said to differ from PyTorch's bilinear resize in general; the
        # doubling resizes written here match it, and the check after writing proves it.
        warnings.filterwarnings("ignore", message=".*onnx:Upsample.*")
        try:
            torch.onnx.export(module, example, path, input_names=[INPUT], output_names=list(outputs),
                              opset_version=OPSET)
        except RuntimeError as e:  # the exporter's errors carry the traced graph after one line
            raise error("cannot export to ONNX: %s" % (str(e).strip().splitlines() or ["unknown error"])[0])


def _reason(e):
    """The useful line of an OpenCV error, without the place in OpenCV's source."""
    lines = [line.strip(" >") for line in str(e).splitlines()]
    lines = [line for line in lines if line]
    return re.sub(r"OpenCV\([^)]*\) \S+:\d+: error: \([^)]*\) ", "", lines[-1] if lines else "unknown error")


def load(path, error=RuntimeError):
    """The network of an ONNX file, as the mask tool loads it."""
    level = cv2.getLogLevel()
    cv2.setLogLevel(0)  # silent: the reason is raised
    try:
        return cv2.dnn.readNetFromONNX(path)
    except cv2.error as e:
        raise error("OpenCV cannot load the converted model: %s" % _reason(e))
    finally:
        cv2.setLogLevel(level)


def run(net, image, outputs, error=RuntimeError):
    """The outputs of an OpenCV network for one picture [1,3,H,W], as a list of arrays."""
    net.setInput(np.ascontiguousarray(image, np.float32), INPUT)
    try:
        return list(net.forward(list(outputs)))
    except cv2.error as e:
        raise error("OpenCV cannot run the converted model on %d x %d: %s"
                    % (image.shape[3], image.shape[2], _reason(e)))


def save_checked(module, example, dst, outputs, cases, tolerance, error):
    """Exports `module` to `dst` through a temporary name in its folder, and renames it into
    place only when OpenCV, running the temporary file one picture at a time, matches every
    case within `tolerance`; otherwise raises `error` and leaves nothing behind. A model.pt of
    an older conversion beside `dst` is removed once `dst` is in place.

    cases: (image [1,3,H,W] float32, [wanted output per name]) pairs; a difference counts
    relative to the wanted output's largest magnitude where that exceeds 1. Returns the largest
    difference."""
    folder = os.path.dirname(dst)
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=".model.onnx.tmp-", dir=folder)
    os.close(fd)
    try:
        export(module, example, tmp, outputs, error)
        net = load(tmp, error)
        worst = 0.0
        for image, wants in cases:
            gots = run(net, image, outputs, error)
            if len(gots) != len(wants):
                raise error("%d outputs, expected %d" % (len(gots), len(wants)))
            for got, want in zip(gots, wants):
                if got.shape != want.shape:
                    raise error("output %s, expected %s" % (got.shape, want.shape))
                scale = max(1.0, float(np.abs(want).max()))
                diff = float(np.abs(got - want).max()) / scale
                worst = max(worst, diff if diff == diff else float("inf"))  # a NaN is a failure
        if worst > tolerance:
            raise error("converted model differs from the reference by %.3g" % worst)
        os.chmod(tmp, 0o644)
        os.replace(tmp, dst)
        stale = os.path.join(folder, "model.pt")
        if os.path.exists(stale):
            os.unlink(stale)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)
    return worst
