"""Stand-in person segmentation networks for the tests: the files, names and shapes of the
converted selfie segmentation networks, but "person" means "clearly red", so a test knows
exactly which pixels a network pass must mark.

Writes into <argv[1]>/person/:
  SelfieSegmentation.mlmodelc/model.pt           forward(image [1,3,H,W]) -> mask [1,1,H,W]
  SelfieSegmentationLandscape.mlmodelc/model.pt  the same
mask = sigmoid(40 * (red - max(green, blue) - 0.3)): near 1 on red pixels, near 0 elsewhere.
"""
import os
import sys

import torch


class RedIsPerson(torch.nn.Module):
    def forward(self, image: torch.Tensor) -> torch.Tensor:
        r = image[:, 0:1]
        gb = torch.maximum(image[:, 1:2], image[:, 2:3])
        return torch.sigmoid(40.0 * (r - gb - 0.3))


def main():
    out = os.path.join(sys.argv[1], "person")
    for name in ("SelfieSegmentation", "SelfieSegmentationLandscape"):
        folder = os.path.join(out, name + ".mlmodelc")
        os.makedirs(folder, exist_ok=True)
        torch.jit.save(torch.jit.script(RedIsPerson().eval()), os.path.join(folder, "model.pt"))


if __name__ == "__main__":
    main()
