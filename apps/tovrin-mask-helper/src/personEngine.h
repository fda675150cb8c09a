#pragma once
// The mask tool's person segmenter: the selfie segmentation networks of the tool's resource
// bundle ("tovrin-mask-helper_tovrin-mask-helper.bundle" beside the executable, the networks
// in its root or its "Resources" folder, put there at set-up), else the detector + GrabCut
// fallback.
#include <opencv2/core.hpp>

#include <optional>
#include <string>

#include "prompts.h"

namespace tovrin::mask {

inline constexpr const char* kResourceBundleName = "tovrin-mask-helper_tovrin-mask-helper.bundle";

// The folder holding both networks, looked up once; nothing when they are not installed.
const std::optional<std::string>& personModelFolder();

// Loads the person networks on the calling thread (see vision::PersonSegmenter::prepareHere),
// for a caller whose frame is being read on another thread meanwhile. A loading failure is
// thrown by personSeedMask.
void preparePersonSeed();

// The soft person mask (CV_8U, the frame's size) of an upright BGR frame. With a box (fractions
// of the frame from the top-left, as the seed's prompt gives it) the person in that box is
// segmented; without one the people are found by the detector. Throws MaskHelperError when the
// installed networks cannot be loaded or run.
cv::Mat personSeedMask(const cv::Mat& frameBgr, const std::optional<PromptBox>& box = std::nullopt);

}  // namespace tovrin::mask
