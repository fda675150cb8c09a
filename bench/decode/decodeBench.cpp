// Decodes the first audio track of a file through the media layer, the way the audio tool's
// commands read it, and optionally writes the samples as raw interleaved 32-bit floats.
//   decode_bench FILE [RAW_OUT]
// Prints frames, channels and rate on standard output.
#include "media/asset.h"
#include "media/audioReader.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: decode_bench FILE [RAW_OUT]\n");
    return 2;
  }
  try {
    auto asset = tovrin::media::Asset::open(argv[1]);
    auto tracks = asset->audioTracks();
    if (tracks.empty()) {
      std::fprintf(stderr, "no audio track\n");
      return 1;
    }
    tovrin::media::AudioReader reader(argv[1], tracks.front().index);
    std::FILE* out = argc > 2 ? std::fopen(argv[2], "wb") : nullptr;
    if (argc > 2 && !out) {
      std::perror(argv[2]);
      return 1;
    }
    tovrin::media::AudioBuffer buffer;
    long long frames = 0;
    while (reader.next(buffer)) {
      frames += buffer.frames;
      if (out) std::fwrite(buffer.samples.data(), sizeof(float), buffer.samples.size(), out);
    }
    if (out) std::fclose(out);
    std::printf("%lld %d %d\n", frames, reader.channels(), reader.sampleRate());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
