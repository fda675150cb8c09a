#include "seed.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <future>

#include "conversions.h"
#include "errors.h"
#include "files/files.h"
#include "image/greyPng.h"
#include "media/video.h"
#include "ml/model.h"
#include "previewSheet.h"
#include "personEngine.h"

namespace tovrin::mask {

namespace {

class UnavailableObjectSegmenter final : public ObjectSegmenter {
 public:
  bool available() const override { return false; }
  std::optional<cv::Mat> segment(const cv::Mat&, const PromptBox&, const std::vector<PromptPoint>&,
                                 const std::vector<PromptPoint>&) override {
    return std::nullopt;
  }
};

std::string formatSeconds(double t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", t);
  return buf;
}

}  // namespace

cv::Mat readSeedFrame(const std::string& input, double time) {
  try {
    // One frame to reach, nothing else running yet that needs the cores.
    media::VideoReaderOptions options;
    options.decoderThreads = 0;
    media::VideoReader reader(input, options);
    const auto& info = reader.info();
    // The reader answers any time past the end with the last frame; a time outside the
    // video is an error here.
    double duration = info.durationSeconds;
    if (time < 0 || (duration > 0 && time >= duration) || std::abs(time) > 1e12)
      throw MaskHelperError::failure("cannot read the frame at " + formatSeconds(time) +
                                     " s: the video is " + formatSeconds(duration) + " s long");
    // The frame on screen at the time, as track and the frame tool pick it.
    media::VideoFrame frame = reader.frameAtTime(time, media::SeekMode::exact);
    return frameImage(frame);
  } catch (const media::NoVideoTrackError&) {
    throw MaskHelperError::failure("input has no video track");
  } catch (const media::StillImageError&) {
    throw MaskHelperError::failure(stillImageMessage(input));
  } catch (const media::MediaError& e) {
    throw MaskHelperError::failure(mediaErrorMessage(input, e));
  }
}

namespace {

// A mask of any size scaled to the frame and folded in by per-pixel maximum.
void merge(cv::Mat& accumulated, const cv::Mat& mask) {
  cv::Mat m = mask;
  if (m.type() != CV_8UC1) throw MaskHelperError::failure("cannot use a mask of this format");
  if (m.size() != accumulated.size()) m = stretch(m, accumulated.size());
  cv::max(accumulated, m, accumulated);
}

void refuseSamePath(const std::string& a, const std::string& b, const std::string& message) {
  if (a == b || files::sameFile(a, b)) throw MaskHelperError::failure(message);
}

}  // namespace

SeedEngines platformSeedEngines() {
  SeedEngines e;
  e.person = [](const cv::Mat& frame, const std::optional<PromptBox>& box) {
    return personSeedMask(frame, box);
  };
  e.preparePerson = [] { preparePersonSeed(); };
  e.object = std::make_shared<UnavailableObjectSegmenter>();
  e.edgetam = [](const cv::Mat& frame, const SeedPrompt& prompt, const std::string& models) {
    return edgetamPromptMask(frame, prompt, models);
  };
  return e;
}

std::string encodeGreyPng(const cv::Mat& grey) {
  if (grey.type() != CV_8UC1) throw MaskHelperError::failure("cannot write seed mask");
  try {
    return image::encodeGreyPng(grey.data, grey.cols, grey.rows, grey.step);
  } catch (const std::exception&) {
    throw MaskHelperError::failure("cannot write seed mask");
  }
}

json::Value seedFrame(const SeedOptions& o, const SeedEngines& engines) {
  // Writing over the video (or the mask with its own preview) would destroy it.
  refuseSamePath(o.output, o.input, "cannot write seed mask: the output is the input video");
  if (o.preview) {
    refuseSamePath(*o.preview, o.input, "cannot write the preview sheet: it is the input video");
    refuseSamePath(*o.preview, o.output, "cannot write the preview sheet: it is the seed mask");
  }

  ml::keepFreedBuffers();  // the networks' tensors
  cv::Mat frame;
  if (o.person && o.engine != "edgetam" && engines.preparePerson) {
    // The person engine loads here, on the thread that will run it, while the frame decodes.
    auto reading = std::async(std::launch::async, [&o] { return readSeedFrame(o.input, o.time); });
    engines.preparePerson();
    frame = reading.get();
  } else {
    frame = readSeedFrame(o.input, o.time);
  }
  cv::Mat accumulated = cv::Mat::zeros(frame.size(), CV_8U);
  json::Value sources = json::Value::array();
  std::optional<std::string> appleObjectFailure;

  if (o.add) {
    // An earlier seed that cannot be read adds nothing; `sources` shows what was merged.
    std::optional<cv::Mat> earlier;
    try {
      earlier = readMaskImage(*o.add);
    } catch (const MaskHelperError&) {
    }
    if (earlier) {
      merge(accumulated, *earlier);
      sources.push_back("previous-seed");
    }
  }

  if (o.person) {
    if (o.engine == "edgetam")
      throw MaskHelperError::usage(
          "--person uses Apple's person segmenter; with --engine edgetam, prompt the person "
          "with a box or points");
    // A box given with --person names the person: the person engine looks there.
    merge(accumulated, engines.person(frame, o.prompt.box));
    sources.push_back("apple-person");
  }

  const bool objectPrompt = o.prompt.box.has_value() || !o.prompt.include.empty();
  if (objectPrompt) {
    bool done = false;
    if (o.engine != "edgetam" && o.prompt.box && engines.object && engines.object->available()) {
      try {
        auto mask = engines.object->segment(frame, *o.prompt.box, o.prompt.include, o.prompt.exclude);
        if (mask) {
          merge(accumulated, *mask);
          sources.push_back("apple-vision-object");
          done = true;
        }
      } catch (const MaskHelperError&) {
        throw;
      } catch (const std::exception& e) {
        if (o.engine != "auto") throw;
        appleObjectFailure = e.what();
      }
    }
    if (!done) {
      if (o.engine == "apple")
        throw MaskHelperError::failure("Apple object segmentation needs macOS 27 and a box");
      merge(accumulated, engines.edgetam(frame, o.prompt, o.models));
      sources.push_back("edgetam-prompt");
    }
  } else if (sources.empty()) {
    throw MaskHelperError::usage("seed needs --person, --box/--include, or --add");
  }

  // Threshold at one half: bytes of 128 and more are inside.
  cv::Mat mask;
  cv::threshold(accumulated, mask, 127, 255, cv::THRESH_BINARY);
  try {
    files::atomicWrite(o.output, encodeGreyPng(mask));
  } catch (const MaskHelperError&) {
    throw;
  } catch (const std::exception&) {
    throw MaskHelperError::failure("cannot write seed mask");
  }

  json::Value preview = nullptr;
  if (o.preview) {
    cv::Mat frameTile = stretch(frame, scaledSize(frame.size(), 720.0 / std::max(frame.cols, frame.rows)));
    cv::Mat cut = cutoutThumbnail(frame, mask);
    if (frameTile.empty() || cut.empty())
      throw MaskHelperError::failure("cannot draw the seed preview");
    cv::Mat cutTile = stretch(cut, frameTile.size());
    writeContactSheet({frameTile, cutTile}, *o.preview, {});
    preview = *o.preview;
  }

  json::Value result = {{"path", o.output},     {"preview", preview},
                        {"width", frame.cols},  {"height", frame.rows},
                        {"time", o.time},       {"sources", sources}};
  if (appleObjectFailure) result["appleObjectFailure"] = *appleObjectFailure;
  return result;
}

}  // namespace tovrin::mask
