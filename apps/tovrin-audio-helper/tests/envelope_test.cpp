// The `envelope` command as the caller runs it.
#include "breathAudio.h"
#include "breathGate.h"
#include "harness.h"
#include "json/json.h"
#include "media/asset.h"
#include "speechEnvelope.h"
#include "streamedJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using tovrin::json::Value;
using tovrin::test::fixture;

namespace {

// Puts the subcommand before the given arguments and runs the built tool as a separate process, so
// exit status, stdout and stderr can be checked as a caller gets them.
tovrin::test::ProcessResult envelope(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"envelope"};
  all.insert(all.end(), args.begin(), args.end());
  return tovrin::test::runProcess(tovrin::test::toolPath("tovrin-audio-helper"), all);
}

// For runs that must succeed: status 0 and nothing on stderr. The times are passed as text because
// the tool's own number parsing is part of what is tested. The checks are EXPECT because
// googletest's ASSERT macros cannot be used in a function that returns a value.
Value envelopeOf(const std::string& file, const std::string& start, const std::string& end) {
  const auto r = envelope({"--path", file, "--start-seconds", start, "--end-seconds", end});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return tovrin::json::parse(r.out);
}

// A mono 32-bit float WAV with the given samples.
void writeFloatWav(const std::string& path, int rate, const std::vector<float>& samples) {
  // Copies the integer's bytes in host order, which matches the little-endian fields of a WAV file
  // on a little-endian machine.
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  const auto dataBytes = static_cast<uint32_t>(samples.size() * 4);
  // The RIFF size counts what follows its first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8
  // for the data header make 36, plus the samples. With 16000 samples that is 36 + 64000 = 64036.
  // Format 3 is IEEE float, and a mono frame takes 4 bytes.
  std::string wav = "RIFF" + u32(36 + dataBytes) + "WAVE" + "fmt " + u32(16) + u16(3) + u16(1) + u32(rate) +
                    u32(rate * 4) + u16(4) + u16(32) + "data" + u32(dataBytes);
  wav.append(reinterpret_cast<const char*>(samples.data()), dataBytes);
  tovrin::test::writeFile(path, wav);
}

// The envelope measured the plain way: every channel decoded whole, duplicates dropped over the
// whole arrays, each source's frames measured, the first with frames fixing the length.
Value wholeEnvelope(const std::string& file, double start, double end) {
  using namespace tovrin::audio;
  auto asset = tovrin::media::Asset::open(file);
  // Clamps the range to the media, so that {-1, 0.02} becomes 0 to 0.02 s.
  start = std::max(start, 0.0);
  end = std::min(end, asset->durationSeconds());
  const auto tracks = asset->audioTracks();
  std::vector<BreathAudioSource> all;
  for (size_t t = 0; t < tracks.size(); ++t)
    for (auto& s : decodeTrack(*asset, tracks[t], static_cast<int>(t), start, end, 16000)) all.push_back(std::move(s));
  std::vector<double> levels;
  bool started = false;
  // Duplicates can be dropped only after the sources are decoded over the whole range, since two
  // channels may be equal for most of it and differ near the end.
  for (const auto& source : dropDuplicateSources(std::move(all))) {
    const auto frames = breathFrameLevels(source.samples, 16000);
    if (!started) {
      // A source too short for one frame must not fix the length at zero for those after it.
      if (frames.empty()) continue;
      started = true;
      levels = frames;
      continue;
    }
    // Keeps the louder level per frame. Frames beyond the first source's length are ignored, and a
    // shorter source leaves the tail as it was. A NaN on either side makes the comparison false,
    // so the stored level stays.
    for (size_t i = 0; i < levels.size() && i < frames.size(); ++i)
      if (frames[i] >= levels[i]) levels[i] = frames[i];
  }
  Value rms = Value::array();
  // JSON has no infinity or NaN, so such levels are written as null.
  for (double v : levels) rms.push_back(std::isfinite(v) ? Value(v) : Value(nullptr));
  return rms;
}

}  // namespace

TEST(Envelope, BlockwiseEqualsWholeMeasurement) {
  // Channels equal for 20 s and then different, and a track that differs at first and then
  // copies a louder left channel: the levels depend on which sources are distinct over the
  // whole stretch, whatever the block size.
  const std::string file = fixture("envelope-equal-then-differ.mka");
  struct Range { double start, end; };
  // The ranges ending at 19.5 s stop before the channels part, so left and right count as one
  // source there, while 21 and 25 include the split. The last range holds 320 samples at 16 kHz,
  // fewer than the 400 of one frame, and gives an empty list.
  for (const Range r : {Range{0, 25}, Range{0.5, 21}, Range{0.9, 19.5}, Range{2, 19.5}, Range{-1, 0.02}}) {
    const Value want = wholeEnvelope(file, r.start, r.end);
    // 250 samples is less than one 400-sample frame, and 4097 is not a multiple of the 160-sample
    // hop, so frames must be carried across block borders. 65536 spans many frames at once.
    for (size_t block : {size_t(250), size_t(1000), size_t(4097), size_t(1) << 16}) {
      SCOPED_TRACE(std::to_string(r.start) + "-" + std::to_string(r.end) + " s, block " + std::to_string(block));
      const Value got = tovrin::audio::materialize(tovrin::audio::speechEnvelope(file, r.start, r.end, block));
      EXPECT_EQ(got["rmsDb"], want);
    }
  }
  // As the caller sees it, from the built tool; also where no temporary file can be made.
  EXPECT_EQ(envelopeOf(file, "0", "25")["rmsDb"], wholeEnvelope(file, 0, 25));
  // Going through env changes TMPDIR for the child only and leaves the test process as it is.
  const auto r = tovrin::test::runProcess(
      "/usr/bin/env", {"TMPDIR=/no/such/folder", tovrin::test::toolPath("tovrin-audio-helper"), "envelope", "--path",
                       file, "--start-seconds", "0", "--end-seconds", "25"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tovrin::json::parse(r.out)["rmsDb"], wholeEnvelope(file, 0, 25));
  // The right channel's louder tone shows after 20 s, track 2's louder copy nowhere.
  const Value v = envelopeOf(file, "0", "25");
  // Frames are 10 ms apart, so index 1000 is 10 s and index 2200 is 22 s. A sine's RMS is its peak
  // divided by the square root of 2: peak 0.1 gives about -23.0 dB and peak 0.3 about -13.5 dB.
  EXPECT_NEAR(v["rmsDb"][1000].get<double>(), 20 * std::log10(0.1 / std::sqrt(2.0)), 0.3);
  EXPECT_NEAR(v["rmsDb"][2200].get<double>(), 20 * std::log10(0.3 / std::sqrt(2.0)), 0.3);
}

TEST(Envelope, FramesStartAndClamping) {
  struct Case { std::string start, end; size_t levels; double startSeconds; };
  // The level count is (samples - 400) / 160 + 1 in whole numbers, or 0 below 400 samples. For 0
  // to 24 s that is 383600 / 160 = 2397 and a remainder, so 2398. startSeconds is the clamped
  // start: -2 comes back as 0.
  const Case cases[] = {
      {"1", "2", 98, 1},         // 16000 samples: (16000 - 400) / 160 + 1
      {"-2", "1", 98, 0},        // decodes 0-1 s
      {"23", "99", 98, 23},      // the end is clamped to the media
      {"1", "1.02", 0, 1},       // shorter than one 25 ms window
      {"0", "24", 2398, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start + " " + c.end);
    const Value v = envelopeOf(fixture("breaths-speech.wav"), c.start, c.end);
    // The object holds exactly the four keys checked below, so an added key fails here.
    EXPECT_EQ(v.size(), 4u);
    EXPECT_EQ(v["frameSeconds"], 0.01);
    EXPECT_EQ(v["windowSeconds"], 0.025);
    EXPECT_DOUBLE_EQ(v["startSeconds"].get<double>(), c.startSeconds);
    ASSERT_TRUE(v["rmsDb"].is_array());
    EXPECT_EQ(v["rmsDb"].size(), c.levels);
  }
}

TEST(Envelope, LevelsFollowTheLoudestDistinctChannel) {
  // Left: 0.52 peak until 1.5 s, then 0.02; right: 0.05 throughout.
  const Value v = envelopeOf(fixture("envelope-loud-quiet.wav"), "0", "3");
  const auto& db = v["rmsDb"];
  ASSERT_EQ(db.size(), 298u);
  // Frame 50 lies at 0.5 s, where the left channel leads with about -8.7 dB. Frame 250 lies at 2.5
  // s, where the left has dropped to 0.02 and the right's 0.05 decides with about -29.0 dB.
  EXPECT_NEAR(db[50].get<double>(), 20 * std::log10(0.52 / std::sqrt(2.0)), 0.3);
  EXPECT_NEAR(db[250].get<double>(), 20 * std::log10(0.05 / std::sqrt(2.0)), 0.3);

  // Identical stereo gives exactly the mono envelope.
  EXPECT_EQ(envelopeOf(fixture("envelope-stereo-same.wav"), "0.5", "2.5")["rmsDb"],
            envelopeOf(fixture("envelope-mono.wav"), "0.5", "2.5")["rmsDb"]);

  // Digital silence reads -240 everywhere; the speech scene is silent at its start too.
  const Value silent = envelopeOf(fixture("breaths-silent.wav"), "0", "3");
  ASSERT_EQ(silent["rmsDb"].size(), 298u);
  // Silence has a finite floor here and stays a number; null is kept for levels that are not
  // finite.
  for (const auto& level : silent["rmsDb"]) ASSERT_EQ(level, -240.0);
  EXPECT_EQ(envelopeOf(fixture("breaths-speech.wav"), "0", "0.2")["rmsDb"][0], -240.0);
}

TEST(Envelope, NonFiniteSamplesBecomeNull) {
  tovrin::test::TempDir dir;
  std::vector<float> x(16000, 0.1f);
  // Frame i covers samples 160 * i to 160 * i + 399. Frame 48 covers 7680 to 8079 and frame 50
  // starts exactly at 8000, while frame 47 ends at 7919 and frame 51 starts at 8160.
  x[8000] = std::numeric_limits<float>::infinity();
  const std::string path = dir.file("inf.wav");
  writeFloatWav(path, 16000, x);
  const Value v = envelopeOf(path, "0", "1");
  const auto& db = v["rmsDb"];
  ASSERT_EQ(db.size(), 98u) << v.dump();
  EXPECT_TRUE(db[48].is_null());   // frames covering sample 8000: 48, 49, 50
  EXPECT_TRUE(db[50].is_null());
  EXPECT_TRUE(db[47].is_number());
  EXPECT_TRUE(db[51].is_number());
}

TEST(Envelope, ErrorsAsTheCallerSeesThem) {
  const std::string speech = fixture("breaths-speech.wav");
  const std::string needs = "envelope requires --path, --start-seconds, and --end-seconds";
  tovrin::test::TempDir dir;
  const std::string junk = dir.file("junk.wav");
  tovrin::test::writeFile(junk, std::string(4096, '\x5a'));
  struct Case { std::vector<std::string> args; int status; std::string code, message; };
  // Exit status and code go together: 2 for usage and time ranges, 3 for unreadable media, 4 for
  // media without usable audio, 1 for internal failures. An option without its value, "abc" and "
  // 1" with a leading space give the same message as a missing option. The junk file is opened and
  // counts as 0.0 s long, so it fails on the range and not as unreadable.
  const std::vector<Case> cases = {
      {{}, 2, "USAGE", needs},
      {{"--path", speech, "--start-seconds", "1"}, 2, "USAGE", needs},
      {{"--path", speech, "--start-seconds", "1", "--end-seconds"}, 2, "USAGE", needs},
      {{"--path", speech, "--start-seconds", "1", "--end-seconds", "abc"}, 2, "USAGE", needs},
      {{"--path", speech, "--start-seconds", " 1", "--end-seconds", "2"}, 2, "USAGE", needs},
      {{"--bogus", "1", "--path", speech, "--start-seconds", "1", "--end-seconds", "2"}, 2, "USAGE", "unknown argument: --bogus"},
      {{"--path", speech, "--start-seconds", "5", "--end-seconds", "5"}, 2, "INVALID_TIME_RANGE", "end-seconds must be greater than start-seconds"},
      {{"--path", speech, "--start-seconds", "24", "--end-seconds", "30"}, 2, "INVALID_TIME_RANGE", "start-seconds is past the end of the media (24.0s)"},
      {{"--path", speech, "--start-seconds", "-5", "--end-seconds", "-1"}, 2, "INVALID_TIME_RANGE", "Breath analysis range is empty"},
      {{"--path", "nope.wav", "--start-seconds", "0", "--end-seconds", "1"}, 3, "MEDIA_UNREADABLE", "No such file: nope.wav"},
      {{"--path", junk, "--start-seconds", "0", "--end-seconds", "1"}, 2, "INVALID_TIME_RANGE", "start-seconds is past the end of the media (0.0s)"},
      {{"--path", fixture("breaths-video-only.mp4"), "--start-seconds", "0", "--end-seconds", "1"}, 4, "MEDIA_UNANALYZABLE", "Asset has no analyzable audio"},
      // Encrypted audio is refused by the reader, never decoded into a noise envelope.
      {{"--path", fixture("breaths-cenc.mp4"), "--start-seconds", "0", "--end-seconds", "1"}, 3, "MEDIA_UNREADABLE", ""},
      {{"--path", speech, "--start-seconds", "0", "--end-seconds", "1", "--out", dir.file("no/such/folder.json")}, 1, "INTERNAL", "envelope failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto r = envelope(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    // The first newline must also be the last character, so the error is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
    const Value e = tovrin::json::parse(r.err)["error"];
    EXPECT_EQ(e["code"], c.code);
    // Only the start of the message is compared, because text that depends on the system may
    // follow, as after "envelope failed: ".
    EXPECT_EQ(e["message"].get<std::string>().substr(0, c.message.size()), c.message);
  }
}

TEST(Envelope, OutFileAndLaterOptionsWin) {
  tovrin::test::TempDir dir;
  const std::string out = dir.file("env.json");
  // The first --path and the first --start-seconds would each make the run fail: "x" is no media
  // file and 9 lies after the end at 2. Success shows that the later values replaced them.
  const auto r = envelope({"--path", "x", "--path", fixture("breaths-speech.wav"), "--start-seconds", "9",
                           "--start-seconds", "1", "--end-seconds", "2", "--out", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string written = tovrin::test::readFile(out);
  // The file holds the JSON text without a final newline, and stdout stays empty when --out is
  // given.
  EXPECT_NE(written.back(), '\n');
  const Value v = tovrin::json::parse(written);
  EXPECT_EQ(v["startSeconds"], 1.0);
  EXPECT_EQ(v["rmsDb"].size(), 98u);
}

TEST(Envelope, DurationText) {
  using tovrin::audio::durationText;
  // Whole numbers keep one decimal, and other values get the digits needed to read back the same
  // double. The last case is 24 s plus one sample at 48 kHz, which must not be shortened to 24.0.
  EXPECT_EQ(durationText(60), "60.0");
  EXPECT_EQ(durationText(12.5), "12.5");
  EXPECT_EQ(durationText(0), "0.0");
  EXPECT_EQ(durationText(0.1), "0.1");
  EXPECT_EQ(durationText(24.000020833333334), "24.000020833333334");
}
