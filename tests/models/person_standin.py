"""Stand-in person segmentation networks for the tests: the files, names and shapes of the
converted selfie segmentation networks, but "person" means "clearly red", so a test knows
exactly which pixels a network pass must mark.

Writes into <argv[1]>/person/:
  SelfieSegmentation.mlmodelc/model.onnx           input "image" [1,3,H,W] -> output "mask" [1,1,H,W]
  SelfieSegmentationLandscape.mlmodelc/model.onnx  the same
mask = sigmoid(40 * (red - max(green, blue) - 0.3)): near 1 on red pixels, near 0 elsewhere.
Each file is loaded and run by OpenCV's dnn module, as the mask tool runs it, before it is
kept: a stand-in OpenCV cannot run fails here, loudly, not in the tests that use it.
"""
import os
import sys

import cv2
import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "person"))
import onnxfile  # noqa: E402


class RedIsPerson(torch.nn.Module):
    def forward(self, image: torch.Tensor) -> torch.Tensor:
        r = image[:, 0:1]
        gb = torch.maximum(image[:, 1:2], image[:, 2:3])
        return torch.sigmoid(40.0 * (r - gb - 0.3))


def red_is_person(image):
    """The stand-in's function in NumPy, on [1,3,H,W]."""
    r, g, b = image[:, 0:1], image[:, 1:2], image[:, 2:3]
    return 1.0 / (1.0 + np.exp(-40.0 * (r - np.maximum(g, b) - 0.3)))


def main():
    out = os.path.join(sys.argv[1], "person")
    # Red, green, blue, grey and random pixels, at the networks' two sizes and an odd one.
    rng = np.random.default_rng(1)
    cases = []
    for h, w in ((256, 256), (144, 256), (37, 51)):
        image = rng.random((1, 3, h, w), dtype=np.float32)
        image[:, :, :4, :4] = np.array([1.0, 0.1, 0.1], np.float32).reshape(1, 3, 1, 1)
        image[:, :, 4:8, :4] = np.array([0.1, 1.0, 0.1], np.float32).reshape(1, 3, 1, 1)
        image[:, :, 8:12, :4] = np.array([0.1, 0.1, 1.0], np.float32).reshape(1, 3, 1, 1)
        image[:, :, 12:16, :4] = 0.5
        cases.append((image, [red_is_person(image)]))
    for name in ("SelfieSegmentation", "SelfieSegmentationLandscape"):
        folder = os.path.join(out, name + ".mlmodelc")
        try:
            onnxfile.save_checked(RedIsPerson().eval(), torch.zeros(1, 3, 256, 256), os.path.join(folder, "model.onnx"),
                                  ["mask"], cases, 1e-5, RuntimeError)
        except (RuntimeError, cv2.error) as e:
            sys.exit("person_standin.py: %s: %s" % (name, e))


if __name__ == "__main__":
    main()
