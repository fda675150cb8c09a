"""Stand-in EdgeTAM models for tests and the demo (never a product model).

They honour the mask tool's model interface exactly (names, shapes, float32 inputs) and are
built so a test can predict their masks:

  image_encoder(image[1,3,1024,1024]) -> top = avgpool16 [1,3,64,64], s0 = avgpool4
      [1,3,256,256], s1 = avgpool8 [1,3,128,128].
  prompt_frame(top, s0, s1, coords[1,N,2], labels[1,N], mask_input[1,1,256,256], has_mask[1,1])
      The reference colour is the mean of s0 at the include points (label 1) and at the box
      centre (labels 2/3). high = 10 * (0.3 - L1 colour distance) on s0 upsampled to 1024, so
      the mask is every pixel of that colour, cut to the box when there is one. low = avgpool4
      of high. With has_mask = 1, high = min(high, mask_input upsampled): a second pass fed
      zeros instead of the first pass's low gives an empty mask.
  memory_encoder(top, high[1,1,1024,1024], score[1,1]) -> feats [1,512,64]: every token holds
      the mean colour of top under the mask (channels 0-2), the mask's area fraction (3) and
      the score (4).
  memory_attention(top, memory[1,5696,64], memory_pos, key_bias[1,5696]) -> pix [1,6,64,64]:
      top and the colour of memory token 0 (the first frame's memory).
  mask_decoder(pix, s0, s1) -> high (colour match with pix's colour on s0), ptr [1,256],
      score = 1 - 10 * mean green of s1, margin = 10 * mean blue of s1.
  first_frame(top, s0, s1, mask[1,1,1024,1024]) -> ptr [1,256].
  mem_pos.f32 (512*64 values i/1000) and tpos.f32 (7*64 values 100 + i), raw little-endian.

Layouts under argv[1]:
  edgetam/             <name>.mlmodelc/model.pt (compiled form, used in place) + tables
  edgetam-packages/    <name>.mlpackage/model.pt (source form, compiled into the cache)
  edgetam-noprompt/    compiled form without prompt_frame
  edgetam-shorthigh/   prompt_frame and mask_decoder whose high is only 512x512
  edgetam-noptr/       mask_decoder without ptr
  edgetam-nomargin/    mask_decoder without margin
  edgetam-halfout/     prompt_frame and mask_decoder giving float16 outputs
"""
import os
import shutil
import sys
from typing import Dict

import numpy as np
import torch
import torch.nn.functional as F


def colour_match(s0: torch.Tensor, ref: torch.Tensor) -> torch.Tensor:
    up = F.interpolate(s0, scale_factor=4.0, mode="nearest")
    dist = (up - ref.view(1, 3, 1, 1)).abs().sum(dim=1, keepdim=True)
    return 10.0 * (0.3 - dist)


class ImageEncoder(torch.nn.Module):
    def forward(self, image: torch.Tensor) -> Dict[str, torch.Tensor]:
        return {"top": F.avg_pool2d(image, 16), "s0": F.avg_pool2d(image, 4),
                "s1": F.avg_pool2d(image, 8)}


class PromptFrame(torch.nn.Module):
    def __init__(self, side: int = 1024, half: bool = False):
        super().__init__()
        self.side = side
        self.half = half

    def forward(self, top: torch.Tensor, s0: torch.Tensor, s1: torch.Tensor,
                coords: torch.Tensor, labels: torch.Tensor, mask_input: torch.Tensor,
                has_mask: torch.Tensor) -> Dict[str, torch.Tensor]:
        n = labels.shape[1]
        ref = torch.zeros(3)
        count = 0
        has_box = False
        x0 = 0.0
        y0 = 0.0
        x1 = 1024.0
        y1 = 1024.0
        for i in range(n):
            lab = float(labels[0, i])
            x = float(coords[0, i, 0])
            y = float(coords[0, i, 1])
            if lab == 2.0:
                x0 = x
                y0 = y
                has_box = True
            elif lab == 3.0:
                x1 = x
                y1 = y
            elif lab == 1.0:
                cx = min(max(int(x / 4.0), 0), 255)
                cy = min(max(int(y / 4.0), 0), 255)
                ref = ref + s0[0, :, cy, cx]
                count += 1
        if has_box:
            cx = min(max(int((x0 + x1) / 8.0), 0), 255)
            cy = min(max(int((y0 + y1) / 8.0), 0), 255)
            ref = ref + s0[0, :, cy, cx]
            count += 1
        if count > 0:
            ref = ref / count
        high = colour_match(s0, ref)
        if has_box:
            xs = torch.arange(1024, dtype=torch.float32).view(1, 1, 1, 1024) + 0.5
            ys = torch.arange(1024, dtype=torch.float32).view(1, 1, 1024, 1) + 0.5
            inside = (xs >= x0) & (xs <= x1) & (ys >= y0) & (ys <= y1)
            high = torch.where(inside, high, torch.full_like(high, -5.0))
        if count == 0:
            high = torch.full_like(high, -5.0)
        if float(has_mask[0, 0]) > 0.5:
            high = torch.minimum(high, F.interpolate(mask_input, scale_factor=4.0, mode="nearest"))
        low = F.avg_pool2d(high, 4)
        if self.side != 1024:
            high = F.avg_pool2d(high, 1024 // self.side)
        if self.half:
            return {"low": low.half(), "high": high.half()}
        return {"low": low, "high": high}


def masked_colour(top: torch.Tensor, high: torch.Tensor) -> torch.Tensor:
    frac = F.avg_pool2d((high > 0).float(), 16)
    w = frac ** 8
    total = w.sum()
    if float(total) <= 0.0:
        return torch.zeros(3)
    return (top * w).sum(dim=(0, 2, 3)) / total


class MemoryEncoder(torch.nn.Module):
    def forward(self, top: torch.Tensor, high: torch.Tensor,
                score: torch.Tensor) -> Dict[str, torch.Tensor]:
        colour = masked_colour(top, high)
        feats = torch.zeros(1, 512, 64)
        feats[0, :, 0:3] = colour.view(1, 3)
        feats[0, :, 3] = (high > 0).float().mean()
        feats[0, :, 4] = score[0, 0]
        return {"feats": feats}


class MemoryAttention(torch.nn.Module):
    def forward(self, top: torch.Tensor, memory: torch.Tensor, memory_pos: torch.Tensor,
                key_bias: torch.Tensor) -> Dict[str, torch.Tensor]:
        colour = memory[0, 0, 0:3]
        if float(key_bias[0, 0]) < -1.0:
            colour = torch.zeros(3)
        plane = colour.view(1, 3, 1, 1).expand(1, 3, top.shape[2], top.shape[3])
        return {"pix": torch.cat([top, plane], dim=1)}


class MaskDecoder(torch.nn.Module):
    def __init__(self, side: int = 1024, ptr: bool = True, margin: bool = True,
                 half: bool = False):
        super().__init__()
        self.side = side
        self.with_ptr = ptr
        self.with_margin = margin
        self.half = half

    def forward(self, pix: torch.Tensor, s0: torch.Tensor,
                s1: torch.Tensor) -> Dict[str, torch.Tensor]:
        ref = pix[0, 3:6, 0, 0]
        high = colour_match(s0, ref)
        if self.side != 1024:
            high = F.avg_pool2d(high, 1024 // self.side)
        out: Dict[str, torch.Tensor] = {}
        out["high"] = high
        if self.with_ptr:
            out["ptr"] = ref.repeat(86)[0:256].view(1, 256)
        out["score"] = (1.0 - 10.0 * s1[0, 1].mean()).view(1, 1)
        if self.with_margin:
            out["margin"] = (10.0 * s1[0, 2].mean()).view(1, 1)
        if self.half:
            for k in list(out.keys()):
                out[k] = out[k].half()
        return out


class FirstFrame(torch.nn.Module):
    def forward(self, top: torch.Tensor, s0: torch.Tensor, s1: torch.Tensor,
                mask: torch.Tensor) -> Dict[str, torch.Tensor]:
        colour = masked_colour(top, mask - 0.5)
        return {"ptr": colour.repeat(86)[0:256].view(1, 256)}


def save(module: torch.nn.Module, folder: str, name: str, suffix: str) -> None:
    d = os.path.join(folder, name + suffix)
    os.makedirs(d, exist_ok=True)
    scripted = torch.jit.script(module.eval())
    tmp = os.path.join(d, "model.pt.tmp")
    scripted.save(tmp)
    os.replace(tmp, os.path.join(d, "model.pt"))


def tables(folder: str) -> None:
    np.arange(512 * 64, dtype="<f4").__truediv__(1000).astype("<f4").tofile(
        os.path.join(folder, "mem_pos.f32"))
    (np.arange(7 * 64, dtype="<f4") + 100).astype("<f4").tofile(os.path.join(folder, "tpos.f32"))


def layout(folder: str, suffix: str, overrides: Dict[str, torch.nn.Module],
           skip: tuple = ()) -> None:
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    models = {
        "image_encoder": ImageEncoder(),
        "prompt_frame": PromptFrame(),
        "memory_attention": MemoryAttention(),
        "mask_decoder": MaskDecoder(),
        "first_frame": FirstFrame(),
        "memory_encoder": MemoryEncoder(),
    }
    models.update(overrides)
    for name, module in models.items():
        if name in skip:
            continue
        save(module, folder, name, suffix)
    tables(folder)


def self_check(folder: str) -> None:
    enc = torch.jit.load(os.path.join(folder, "image_encoder.mlmodelc", "model.pt"))
    pf = torch.jit.load(os.path.join(folder, "prompt_frame.mlmodelc", "model.pt"))
    image = torch.zeros(1, 3, 1024, 1024)
    image[0, 0, 256:512, 512:768] = 1.0  # a red block
    e = enc(image)
    coords = torch.tensor([[[640.0, 384.0], [0.0, 0.0]]])
    labels = torch.tensor([[1.0, -1.0]])
    p1 = pf(e["top"], e["s0"], e["s1"], coords, labels, torch.zeros(1, 1, 256, 256),
            torch.zeros(1, 1))
    p2 = pf(e["top"], e["s0"], e["s1"], coords, labels, p1["low"], torch.ones(1, 1))
    m = p2["high"][0, 0] > 0
    assert int(m.sum()) == 256 * 256, int(m.sum())
    assert bool(m[256:512, 512:768].all())


def main() -> None:
    root = sys.argv[1]
    os.makedirs(root, exist_ok=True)
    layout(os.path.join(root, "edgetam"), ".mlmodelc", {})
    layout(os.path.join(root, "edgetam-packages"), ".mlpackage", {})
    layout(os.path.join(root, "edgetam-noprompt"), ".mlmodelc", {}, skip=("prompt_frame",))
    layout(os.path.join(root, "edgetam-shorthigh"), ".mlmodelc",
           {"prompt_frame": PromptFrame(side=512), "mask_decoder": MaskDecoder(side=512)})
    layout(os.path.join(root, "edgetam-noptr"), ".mlmodelc", {"mask_decoder": MaskDecoder(ptr=False)})
    layout(os.path.join(root, "edgetam-nomargin"), ".mlmodelc",
           {"mask_decoder": MaskDecoder(margin=False)})
    layout(os.path.join(root, "edgetam-halfout"), ".mlmodelc",
           {"prompt_frame": PromptFrame(half=True), "mask_decoder": MaskDecoder(half=True)})
    self_check(os.path.join(root, "edgetam"))


if __name__ == "__main__":
    main()
