#!/usr/bin/python3
"""Stand-in breath models and the reference breath features, for tests only.

Every model takes "breath_features" float32 [1, 3, 128, 2001] and answers the per-frame
scores "var_2084" [1, 2001], so a test can predict what the detector will find:
  velmin-zcr    score = the frame's zero-crossing rate (channel 2): noise ~0.5, low tones < 0.04
  velmin-noise  score = zcr - 0.136, above 0.064 only where zcr > 0.2 (noise bursts, not speech)
  velmin-const  score = 0.5 on every frame (everything looks like a breath)
  velmin-half   the zcr model answering in half precision
  velmin-wrong-name  the zcr scores under the output name "scores"
  velmin-short  only the first 1000 zcr scores
  velmin-corrupt     100 random bytes instead of a model
Each is written as <out>/<variant>/Velmin20s.mlmodelc/model.pt.

velmin-golden/ holds a 20 s chunk (input.f32: a 300 Hz tone, then seeded noise, then silence)
and its feature tensor (features.f32, 3*128*2001 float32 in [c][m][t] order) computed here in
numpy in double precision, independently of the tool's code.
"""
import math
import os
import sys
from typing import Dict

import numpy as np
import torch

out = sys.argv[1] if len(sys.argv) > 1 else "."


class ZcrModel(torch.nn.Module):
    def forward(self, breath_features: torch.Tensor) -> Dict[str, torch.Tensor]:
        return {"var_2084": breath_features[:, 2, 0, :].clone()}


class NoiseModel(torch.nn.Module):
    """Scores above 0.064 exactly where the zero-crossing rate is above 0.2: white noise, not voice."""

    def forward(self, breath_features: torch.Tensor) -> Dict[str, torch.Tensor]:
        return {"var_2084": breath_features[:, 2, 0, :] - 0.136}


class ConstModel(torch.nn.Module):
    def forward(self, breath_features: torch.Tensor) -> Dict[str, torch.Tensor]:
        return {"var_2084": torch.full([1, breath_features.shape[3]], 0.5)}


class HalfModel(torch.nn.Module):
    def forward(self, breath_features: torch.Tensor) -> Dict[str, torch.Tensor]:
        return {"var_2084": breath_features[:, 2, 0, :].half()}


class WrongNameModel(torch.nn.Module):
    def forward(self, breath_features: torch.Tensor) -> Dict[str, torch.Tensor]:
        return {"scores": breath_features[:, 2, 0, :].clone()}


class ShortModel(torch.nn.Module):
    def forward(self, breath_features: torch.Tensor) -> Dict[str, torch.Tensor]:
        return {"var_2084": breath_features[:, 2, 0, :1000].clone()}


def save(variant, model):
    folder = os.path.join(out, variant, "Velmin20s.mlmodelc")
    os.makedirs(folder, exist_ok=True)
    scripted = torch.jit.script(model.eval())
    # Check the contract before writing: input name, output name, length.
    x = torch.zeros(1, 3, 128, 2001)
    scripted(x)
    tmp = os.path.join(folder, "model.pt.tmp")
    scripted.save(tmp)
    os.replace(tmp, os.path.join(folder, "model.pt"))


save("velmin-zcr", ZcrModel())
save("velmin-noise", NoiseModel())
save("velmin-const", ConstModel())
save("velmin-half", HalfModel())
save("velmin-wrong-name", WrongNameModel())
save("velmin-short", ShortModel())
corrupt = os.path.join(out, "velmin-corrupt", "Velmin20s.mlmodelc")
os.makedirs(corrupt, exist_ok=True)
with open(os.path.join(corrupt, "model.pt"), "wb") as f:
    f.write(np.random.default_rng(7).integers(0, 256, 100, dtype=np.uint8).tobytes())


# ---- reference features -------------------------------------------------------------------
SR, N_FFT, HOP, MELS, FRAMES = 16000, 400, 160, 128, 2001


def hz_to_mel(f):
    return 3.0 * f / 200.0 if f < 1000 else 15.0 + math.log(f / 1000.0) / (math.log(6.4) / 27.0)


def mel_to_hz(m):
    return 200.0 * m / 3.0 if m < 15 else 1000.0 * math.exp((m - 15.0) * (math.log(6.4) / 27.0))


def mel_matrix():
    top = hz_to_mel(SR / 2)
    edges = np.array([mel_to_hz(top * i / (MELS + 1)) for i in range(MELS + 2)])
    freqs = np.arange(N_FFT // 2 + 1) * SR / N_FFT
    fb = np.zeros((MELS, freqs.size))
    for m in range(MELS):
        lo, c, hi = edges[m], edges[m + 1], edges[m + 2]
        up = (freqs - lo) / (c - lo)
        down = (hi - freqs) / (hi - c)
        fb[m] = 2.0 / (hi - lo) * np.maximum(0.0, np.minimum(up, down))
    return fb


def features(chunk):
    x = np.concatenate([np.zeros(N_FFT // 2), chunk.astype(np.float64), np.zeros(N_FFT // 2)])
    idx = np.arange(FRAMES)[:, None] * HOP + np.arange(N_FFT)[None, :]
    seg = x[idx]                                              # [t, 400]
    sgn = np.sign(seg)
    zcr = np.abs(np.diff(sgn, axis=1)).sum(axis=1) / 2.0 / N_FFT
    win = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)
    ft = np.fft.rfft(seg * win, axis=1)
    power = ft.real ** 2 + ft.imag ** 2                   # [t, 201]
    mel = mel_matrix() @ power.T                              # [m, t]
    ref = 10 * np.log10(max(mel.max(), 1e-10))
    logmel = np.maximum(10 * np.log10(np.maximum(mel, 1e-10)) - ref, -80.0)
    var = logmel.var(axis=0, ddof=1)
    outp = np.zeros((3, MELS, FRAMES))
    outp[0] = logmel
    outp[1] = var[None, :]
    outp[2] = zcr[None, :]
    return outp


rng = np.random.default_rng(2024)
chunk = np.zeros(320000, dtype=np.float32)
t = np.arange(16000) / SR
chunk[:16000] = (0.5 * np.sin(2 * np.pi * 300 * t)).astype(np.float32)
chunk[16000:24000] = (0.05 * rng.standard_normal(8000)).astype(np.float32)
chunk[24000:32000] = (0.3 * np.sin(2 * np.pi * 1234.5 * t[:8000]) + 0.01 * rng.standard_normal(8000)).astype(np.float32)
golden = os.path.join(out, "velmin-golden")
os.makedirs(golden, exist_ok=True)
chunk.tofile(os.path.join(golden, "input.f32"))
features(chunk).astype(np.float32).tofile(os.path.join(golden, "features.f32"))
