"""Tiny TorchScript models for the model layer's own tests (not related to any product model).

Writes into <argv[1]>/ml_tiny/:
  dict.pt    forward(x, y) -> {"sum": x + y, "half": (2x) as float16}
  tuple.pt   forward(a) -> (a * 3, a.sum())
  single.pt  forward(a) -> a - 1
  intin.pt   forward(idx) -> idx (an int64 argument) + 0.5 as float
  pair.onnx  ONNX: (x, y) [1,C,H,W] -> "sum" x + y and "scaled" a 3x3 convolution of x (weights
             1..9 over one channel, padding 1) + 1
"""
import os
import sys
from typing import Dict, Tuple

import torch


class DictModel(torch.nn.Module):
    def forward(self, x: torch.Tensor, y: torch.Tensor) -> Dict[str, torch.Tensor]:
        return {"sum": x + y, "half": (x * 2).half()}


class TupleModel(torch.nn.Module):
    def forward(self, a: torch.Tensor) -> Tuple[torch.Tensor, torch.Tensor]:
        return a * 3, a.sum()


class SingleModel(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.conv = torch.nn.Conv2d(1, 1, 1, bias=False)
        with torch.no_grad():
            self.conv.weight.fill_(1.0)

    def forward(self, a: torch.Tensor) -> torch.Tensor:
        return self.conv(a) - 1


class IntInput(torch.nn.Module):
    def forward(self, idx: torch.Tensor) -> torch.Tensor:
        assert idx.dtype == torch.int64
        return idx.float() + 0.5


class PairModel(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.conv = torch.nn.Conv2d(1, 1, 3, padding=1, bias=True)
        with torch.no_grad():
            self.conv.weight.copy_(torch.arange(1.0, 10.0).reshape(1, 1, 3, 3))
            self.conv.bias.fill_(1.0)

    def forward(self, x: torch.Tensor, y: torch.Tensor) -> Tuple[torch.Tensor, torch.Tensor]:
        return x + y, self.conv(x)


def main():
    out = os.path.join(sys.argv[1], "ml_tiny")
    os.makedirs(out, exist_ok=True)
    for name, model in [("dict", DictModel()), ("tuple", TupleModel()),
                        ("single", SingleModel()), ("intin", IntInput())]:
        scripted = torch.jit.script(model.eval())
        tmp = os.path.join(out, name + ".pt.tmp")
        scripted.save(tmp)
        os.replace(tmp, os.path.join(out, name + ".pt"))
    tmp = os.path.join(out, "pair.onnx.tmp")
    with torch.no_grad():
        torch.onnx.export(PairModel().eval(), (torch.zeros(1, 1, 4, 4), torch.zeros(1, 1, 4, 4)), tmp,
                          input_names=["x", "y"], output_names=["sum", "scaled"], opset_version=9)
    os.replace(tmp, os.path.join(out, "pair.onnx"))


if __name__ == "__main__":
    main()
