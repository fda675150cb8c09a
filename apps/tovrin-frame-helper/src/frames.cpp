/*
 * Extracts still frames from a video at requested times, writes them as PNG files and reports on
 * them in JSON, with a contact sheet when at least two succeed. runFrames turns options into
 * requests; extractFrames resolves their times, decodes in ascending order and stores each result
 * at its request's index. One PNG is written on a worker while the next frame decodes, and
 * finishWrite must settle it before the report is built. A bad time or failed frame is noted in
 * its own entry, while a failure of the media or the folder ends the command.
 */
#include "frames.h"

#include "files/files.h"
#include "image/image.h"
#include "sheet.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <numeric>

namespace tovrin::frame {
namespace {

HelperError framesFailed(const std::string& message) { return {"MEDIA_FRAMES_FAILED", message, ExitCode::failed}; }

// An empty folder leaves the name relative instead of turning it into a path from the root.
std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Keeps the symlink-free path with its reader, because the report names the file that was really
// opened.
struct OpenedAsset {
  std::string resolved;
  std::unique_ptr<media::VideoReader> reader;
};

// Opens the media for frame extraction, mapping each failure to the caller's error.
OpenedAsset loadAsset(const std::string& path, int maxWidth) {
  OpenedAsset a;
  a.resolved = files::resolveSymlinks(path);
  if (!files::exists(a.resolved)) throw HelperError{"MEDIA_UNREADABLE", "No such file: " + path, ExitCode::unreadable};
  media::VideoReaderOptions options;
  options.maxSize = maxWidth;
  // Handlers are tried in order, so the general one must stay last or it would hide the specific
  // statuses.
  try {
    a.reader = std::make_unique<media::VideoReader>(a.resolved, options);
  } catch (const media::ProtectedMediaError&) {
    throw HelperError{"MEDIA_PROTECTED", "Protected/DRM media cannot be decoded: " + a.resolved,
                      ExitCode::protectedMedia};
  } catch (const media::NoVideoTrackError&) {
    throw HelperError{"MEDIA_NO_VIDEO", "No video track in " + path, ExitCode::noVideo};
  } catch (const media::StillImageError&) {
    throw HelperError{"MEDIA_UNREADABLE", path + " is a still image, not a video", ExitCode::unreadable};
  } catch (const std::exception& e) {
    throw HelperError{"MEDIA_UNREADABLE", "Cannot open " + a.resolved + ": " + e.what(), ExitCode::unreadable};
  }
  return a;
}

// Prefers the nominal rate and otherwise inverts the shortest frame duration, so 0.04 s gives 25.
// None means that seam offsets cannot be resolved.
std::optional<double> trackFPS(const media::VideoTrackInfo& info) {
  if (info.nominalFrameRate && *info.nominalFrameRate > 0) return info.nominalFrameRate;
  if (info.minFrameDuration && *info.minFrameDuration > 0) return 1.0 / *info.minFrameDuration;
  return std::nullopt;
}

// Writes the PNG through a temporary file renamed into place.
void writePNG(const image::Image& img, const std::string& path) {
  // The image is encoded in memory first, so a failed encoding does not touch the destination.
  std::string bytes;
  try {
    bytes = image::encodePng(img, false);
  } catch (const std::exception&) {
    throw framesFailed("PNG write failed: " + path);
  }
  writeOutputFile(bytes, path, framesFailed("cannot create PNG destination: " + path),
                  framesFailed("PNG write failed: " + path));
}

}  // namespace

media::Orientation orientation(const media::DisplayTransform& t) { return media::orientationFor(t); }

std::string labelFor(double actualSeconds, const FrameRequest& request, bool exact) {
  std::string secs = format("%.3fs", actualSeconds);
  if (request.offsetFrames) {
    int64_t off = *request.offsetFrames;
    if (off == 0) return "cut \u00b7 " + secs;
    return (off > 0 ? "+" : "") + std::to_string(off) + "f \u00b7 " + secs;
  }
  return exact ? secs : "~" + secs;
}

// Pads to at least three digits: 1 gives frame-001.png and 1000 gives frame-1000.png.
std::string frameFileName(size_t position) { return format("frame-%03zu.png", position); }

json::Value extractFrames(const std::string& path, const std::vector<FrameRequest>& requests, bool exact,
                          int maxWidth, const std::string& outDir) {
  OpenedAsset asset = loadAsset(path, maxWidth);
  media::VideoReader& reader = *asset.reader;
  const media::VideoTrackInfo& info = reader.info();
  const double duration = info.durationSeconds;
  const std::optional<double> fps = trackFPS(info);

  // A single offset makes the frame rate necessary for the whole batch; requests without one then
  // count as offset 0.
  const bool anyOffset = std::any_of(requests.begin(), requests.end(), [](auto& r) { return r.offsetFrames.has_value(); });
  std::vector<double> times;
  for (const auto& r : requests) {
    if (anyOffset) {
      if (!fps)
        throw framesFailed("cannot determine a frame rate to resolve seam offsets in " + path);
      // A center of 10 s with offset -5 at 25 frames per second gives 9.8 s.
      times.push_back(r.seconds + static_cast<double>(r.offsetFrames.value_or(0)) / *fps);
    } else {
      times.push_back(r.seconds);
    }
  }
  // Used below only to check that a time still fits when counted in ticks; 600 stands in when the
  // track gives no usable scale.
  const int32_t timescale = info.timeScale >= 1 ? info.timeScale : 600;

  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  if (ec) throw framesFailed("extraction failed: " + ec.message());
  if (!files::isDirectory(outDir)) throw framesFailed("extraction failed: " + outDir + " is not a folder");

  // Sorts indexes and leaves the requests alone: times 5, 1, 3 give the order 1, 2, 0. Equal times
  // keep their request order.
  std::vector<size_t> order(requests.size());
  std::iota(order.begin(), order.end(), 0);
  // Not-a-number times sort last so the order stays strict and weak; they are never decoded.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (std::isnan(times[a]) || std::isnan(times[b])) return !std::isnan(times[a]) && std::isnan(times[b]);
    return times[a] < times[b];
  });

  // Both lists are indexed by request position, so the report and the sheet follow the caller's
  // order whatever the decoding order.
  std::vector<json::Value> entries(requests.size());
  std::vector<std::optional<Tile>> tiles(requests.size());
  // Every frame of the track has the same size, so the largest sheet a JPEG can hold bounds how
  // many tiles are worth keeping; past that the sheet fails anyway and holding more tiles would
  // only use memory.
  const size_t tileCapacity = sheetCapacity(reader.outputWidth(), reader.outputHeight(), 480);
  size_t delivered = 0;
  const media::SeekMode mode = exact ? media::SeekMode::exact : media::SeekMode::nearest;

  // A frame's PNG is compressed and written on a worker thread while the next frame decodes;
  // its entry is settled once the write has finished, so a failed write still becomes that
  // frame's error and takes no tile.
  struct PendingWrite {
    size_t pos;
    double t;
    std::future<void> done;
  };
  std::optional<PendingWrite> pending;
  auto failFrame = [](json::Value& entry, double t, const std::string& why) {
    // A write can fail after these members were filled in, and an entry with an error must not
    // also name a file. The requested time and the mode stay.
    for (const char* key : {"actual", "file", "width", "height", "label"}) entry.erase(key);
    entry["error"] = {{"code", "MEDIA_FRAMES_FAILED"}, {"message", format("decode failed at %.3fs: ", t) + why}};
  };
  auto finishWrite = [&] {
    if (!pending) return;
    PendingWrite w = std::move(*pending);
    // Cleared before the wait, so the same write cannot be settled twice.
    pending.reset();
    try {
      // Waits for the worker and rethrows whatever its write threw.
      w.done.get();
      return;
    } catch (const HelperError& e) {
      failFrame(entries[w.pos], w.t, e.message);
    } catch (const std::exception& e) {
      failFrame(entries[w.pos], w.t, e.what());
    }
    // The frame was counted, and perhaps given a tile, when it was decoded; the failed write takes
    // both back.
    if (tiles[w.pos]) tiles[w.pos].reset();
    --delivered;
  };

  for (size_t pos : order) {
    const FrameRequest& req = requests[pos];
    const double t = times[pos];
    // JSON has no infinity or NaN: a time that is not a finite number is requested as null.
    json::Value entry = {{"requested", {{"seconds", std::isfinite(t) ? json::Value(t) : json::Value()}}},
                         {"exact", exact}};
    if (req.offsetFrames) entry["offsetFrames"] = *req.offsetFrames;

    // The time in ticks: 2.5 s at 600 per second is 1500. The 9.2e18 limit lies just under the
    // largest signed 64-bit value, and the negated comparison also catches a NaN.
    const double scaled = std::round(t * timescale);
    // A time equal to the duration is accepted, and a duration of zero or less sets no upper
    // limit.
    if (!std::isfinite(t) || t < 0 || (duration > 0 && t > duration) || !(std::fabs(scaled) < 9.2e18)) {
      entry["error"] = {{"code", "INVALID_TIME_RANGE"},
                        {"message", format("%.3fs is outside the media duration %.3fs", t, duration)}};
      entries[pos] = std::move(entry);
      continue;
    }
    // The number comes from the request position, not the decoding order, so the second request
    // becomes frame-002.png even if it is decoded first.
    const std::string file = joinPath(outDir, frameFileName(pos + 1));
    try {
      media::VideoFrame frame;
      try {
        frame = reader.frameAtTime(t, mode);
      } catch (const std::exception& e) {
        throw framesFailed(e.what());
      }
      image::Image img = image::Image::fromBgra(frame.width, frame.height, frame.bgra.data());
      entry["actual"] = {{"seconds", frame.seconds}};
      entry["file"] = file;
      entry["width"] = img.width;
      entry["height"] = img.height;
      std::string label = labelFor(frame.seconds, req, exact);
      entry["label"] = label;
      // The count goes on past the capacity while tiles stop, which lets the check after the loop
      // see that there were too many.
      if (++delivered <= tileCapacity) tiles[pos] = Tile{scaledForTile(img, 480), label};
      // Stored before its write starts, because finishWrite changes the stored entry if that write
      // fails.
      entries[pos] = std::move(entry);
      // Settles the previous frame's write before starting this one, so at most one encoded image
      // is in flight.
      finishWrite();
      auto shared = std::make_shared<const image::Image>(std::move(img));
      std::future<void> done;
      try {
        // The async policy forces a real thread; a deferred task would not run until get. The
        // lambda holds its own copies of the pointer and path, as the loop's variables are gone by
        // the time it finishes.
        done = std::async(std::launch::async, [shared, file] { writePNG(*shared, file); });
      } catch (const std::system_error&) {
        // No thread to be had: write here and now.
        std::promise<void> now;
        try {
          writePNG(*shared, file);
          now.set_value();
        } catch (...) {
          // Keeps the failure in the future, so finishWrite treats it like one from a worker.
          now.set_exception(std::current_exception());
        }
        done = now.get_future();
      }
      pending = PendingWrite{pos, t, std::move(done)};
      continue;
    } catch (const HelperError& e) {
      failFrame(entry, t, e.message);
    } catch (const std::exception& e) {
      failFrame(entry, t, e.what());
    }
    // Reached only when this frame failed; a delivered frame has already continued.
    entries[pos] = std::move(entry);
  }
  // The last delivered frame's write is still pending when the loop ends, and it can still change
  // an entry, a tile and the count.
  finishWrite();

  json::Value source = {{"path", asset.resolved}, {"durationSeconds", duration},
                        {"width", info.displayWidth}, {"height", info.displayHeight}};
  if (fps) source["fps"] = *fps;
  json::Value report = {{"source", source}, {"accuracy", exact ? "exact" : "nearest"}, {"frames", entries}};

  // Too many frames fail the whole command, although their PNG files have been written by then.
  if (delivered > tileCapacity) throw framesFailed("cannot create sheet bitmap");
  std::vector<Tile> kept;
  for (auto& t : tiles)
    if (t) kept.push_back(std::move(*t));
  // A sheet needs at least two tiles; otherwise the report has no "sheet" member.
  if (kept.size() >= 2) report["sheet"] = composeSheet(kept, 480, joinPath(outDir, "sheet.jpg"));
  return report;
}

void runFrames(const std::vector<std::string>& args) {
  // The callback checks each value as it is read, so a bad value is reported before a missing
  // option. The conversions further down rely on this when they dereference their results.
  auto opts = parsePairs(args, {"--path", "--out-dir", "--times", "--seam-center", "--offsets", "--mode", "--max-width"},
                         [](const std::string& name, const std::string& value) {
                           if (name == "--seam-center" && !parseDouble(value))
                             throw usageError("--seam-center must be seconds");
                           if (name == "--mode" && value != "nearest" && value != "exact")
                             throw usageError("--mode must be nearest or exact");
                           if (name == "--max-width") {
                             auto v = parseInt(value);
                             // The upper bound lets the later cast to int keep the value.
                             if (!v || *v < 1 || *v > INT32_MAX) throw usageError("--max-width must be a positive integer");
                           }
                         });
  std::optional<std::vector<int64_t>> offsets;
  if (opts.count("--offsets")) {
    // The list is checked even when --times is given and the offsets go unused.
    offsets = parseIntList(opts["--offsets"]);
    if (!offsets) throw usageError("--offsets must be a comma-separated list of integers");
  }
  if (!opts.count("--path") || !opts.count("--out-dir")) throw usageError("frames requires --path and --out-dir");
  std::vector<FrameRequest> requests;
  // --times takes precedence; the seam options count only without it.
  if (opts.count("--times")) {
    for (double t : parseSecondsList(opts["--times"])) requests.push_back({t, std::nullopt});
  } else if (opts.count("--seam-center") && offsets) {
    double center = *parseDouble(opts["--seam-center"]);
    for (int64_t o : *offsets) requests.push_back({center, o});
  } else {
    throw usageError("frames requires --times or --seam-center + --offsets");
  }
  // Unreadable times are dropped from the list, so "--times x" ends here with no requests.
  if (requests.empty()) throw usageError("at least one frame request is required");
  const bool exact = opts.count("--mode") && opts["--mode"] == "exact";
  const int maxWidth = opts.count("--max-width") ? static_cast<int>(*parseInt(opts["--max-width"])) : 1280;

  json::Value report;
  try {
    report = extractFrames(opts["--path"], requests, exact, maxWidth, opts["--out-dir"]);
  } catch (const HelperError&) {
    // Passes typed errors on with their own code and status; without it they would reach
    // runGuarded just the same only if no wider handler took them.
    throw;
  } catch (const std::exception& e) {
    throw framesFailed(std::string("extraction failed: ") + e.what());
  }
  try {
    printResult(report);
  } catch (const std::exception& e) {
    throw framesFailed(std::string("extraction failed: ") + e.what());
  }
}

}  // namespace tovrin::frame
