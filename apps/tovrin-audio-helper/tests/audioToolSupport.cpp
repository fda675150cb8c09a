/*
 * Starts the built tool as a child process and checks what it leaves behind: the status, stdout
 * and stderr. Most checks are non-fatal EXPECTs, so one run can report several broken rules, and
 * the helpers return an empty or null value where going on would make no sense. The WAV writer and
 * reader handle the bytes by hand in the host's byte order, which must be little-endian to suit
 * the format.
 */
#include "audioToolSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <unistd.h>

namespace tovrin::audiotest {

std::string audioFixture(const std::string& name) { return test::fixture("audio/" + name); }

std::string toolPath() { return test::toolPath("tovrin-audio-helper"); }

test::ProcessResult runTool(const std::vector<std::string>& args, const std::string& cwd, double timeoutSeconds) {
  if (cwd.empty()) return test::runProcess(toolPath(), args, {}, timeoutSeconds);
  // Run through /bin/sh so the child starts in `cwd`.
  std::vector<std::string> shArgs = {"-c", "cd \"$0\" && exec \"$@\"", cwd, toolPath()};
  // The shell takes the first argument after the script as $0, here `cwd`, and the rest as "$@",
  // the tool and its arguments. Nothing is pasted into the script, so spaces and quotes survive,
  // and exec makes the tool's status the one reported.
  shArgs.insert(shArgs.end(), args.begin(), args.end());
  return test::runProcess("/bin/sh", shArgs, {}, timeoutSeconds);
}

std::string expectError(const test::ProcessResult& r, const std::string& code, int status) {
  EXPECT_EQ(r.status, status) << r.err;
  EXPECT_EQ(r.out, "") << "stdout must stay empty on failure";
  EXPECT_FALSE(r.err.empty());
  // The EXPECT above does not stop the function, and back() on an empty string is undefined.
  if (r.err.empty()) return "";
  EXPECT_EQ(r.err.back(), '\n');
  std::string line = r.err.substr(0, r.err.size() - 1);
  EXPECT_EQ(line.find('\n'), std::string::npos) << "exactly one line on stderr: " << r.err;
  json::Value v;
  try {
    v = json::parse(line);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "stderr is not JSON: " << r.err;
    return "";
  }
  // Compact: the serialization has no white space outside strings.
  EXPECT_EQ(json::compact(v), line);
  EXPECT_TRUE(v.is_object() && v.size() == 1 && v.contains("error")) << line;
  const auto& e = v["error"];
  EXPECT_TRUE(e.is_object() && e.size() == 2) << line;
  EXPECT_EQ(e.value("code", ""), code) << line;
  return e.value("message", "");
}

void expectError(const test::ProcessResult& r, const std::string& code, int status, const std::string& message,
                 bool prefix) {
  std::string got = expectError(r, code, status);
  if (prefix) EXPECT_EQ(got.substr(0, message.size()), message) << got;
  else EXPECT_EQ(got, message);
}

json::Value expectResult(const test::ProcessResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(r.out.empty());
  if (r.out.empty()) return nullptr;
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_NE(r.out.substr(0, r.out.size() - 1).back(), '\n');
  try {
    return json::parse(r.out);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "stdout is not JSON: " << e.what();
    return nullptr;
  }
}

void writeFloatWav(const std::string& path, int rate, int channels, const std::vector<float>& samples) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  // `samples` holds the values of all channels, so this is the size in bytes of the whole data
  // chunk at 4 bytes a value.
  uint32_t data = static_cast<uint32_t>(samples.size() * 4);
  f.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk and 8 for
  // the data header make 36.
  u32(36 + data);
  f.write("WAVE", 4);
  f.write("fmt ", 4);
  u32(16);
  u16(3);
  u16(static_cast<uint16_t>(channels));
  u32(static_cast<uint32_t>(rate));
  // Bytes per second, then bytes per frame: 48000 Hz stereo gives 384000 and 8.
  u32(static_cast<uint32_t>(rate * channels * 4));
  u16(static_cast<uint16_t>(channels * 4));
  u16(32);
  f.write("data", 4);
  u32(data);
  f.write(reinterpret_cast<const char*>(samples.data()), data);
}

Wav readWav24(const std::string& path) {
  std::string bytes = test::readFile(path);
  Wav w;
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    ADD_FAILURE() << path << " is not a RIFF/WAVE file";
    return w;
  }
  auto u32 = [&](size_t o) { uint32_t v; std::memcpy(&v, bytes.data() + o, 4); return v; };
  auto u16 = [&](size_t o) { uint16_t v; std::memcpy(&v, bytes.data() + o, 2); return v; };
  EXPECT_EQ(u32(4), bytes.size() - 8) << "RIFF size";
  size_t o = 12;
  bool sawData = false;
  while (o + 8 <= bytes.size()) {
    std::string id = bytes.substr(o, 4);
    uint32_t size = u32(o + 4);
    // Checked before the body is read, so a wrong size cannot lead the reads below past the
    // buffer.
    if (o + 8 + size > bytes.size()) {
      ADD_FAILURE() << "chunk " << id << " runs past the end";
      break;
    }
    if (id == "fmt ") {
      w.format = u16(o + 8);
      w.channels = u16(o + 10);
      w.rate = static_cast<int>(u32(o + 12));
      w.bits = u16(o + 22);
    } else if (id == "data") {
      sawData = true;
      // The bit depth comes from the fmt chunk, so that chunk has to precede the data.
      EXPECT_EQ(w.bits, 24);
      for (size_t i = 0; i + 3 <= size; i += 3) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + o + 8 + i);
        int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
        // Bit 23 is the sign: 0xFFFFFF becomes -1 and 0x800000 becomes -8388608.
        if (v & 0x800000) v -= 0x1000000;
        w.samples.push_back(v);
      }
    }
    // Chunks are padded to an even length and the size field does not count the pad byte: a size
    // of 3 advances 12 bytes.
    o += 8 + size + (size & 1);
  }
  EXPECT_TRUE(sawData);
  return w;
}

}  // namespace tovrin::audiotest
