/*
 * Turns float samples into a mono 24-bit WAV that appears at its destination only once complete.
 * The constructor creates a temporary file and fills the header space with zeros; append()
 * converts samples into a memory buffer, which flush() writes out behind that space. commit()
 * flushes the rest, writes the real header over the zeros, then syncs, closes and renames. A
 * failure in the constructor's header write or in commit() goes through abandon(), which deletes
 * the temporary file and marks the writer finished.
 */
#include "media/wavWriter.h"

#include "files/files.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tovrin::media {
namespace {

constexpr size_t kHeaderBytes = 44;
// Gives 4294967259 bytes, which is exactly 1431655753 frames of 3 bytes.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;  // RIFF size = 36 + data size
constexpr size_t kBufferBytes = 1 << 16;

[[noreturn]] void fail(int err, const std::string& what) { throw std::system_error(err, std::generic_category(), what); }

void put16(unsigned char* p, uint16_t v) { p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; }
void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}

// "a.wav" gives ".", "/a.wav" gives "/" and "x/a.wav" gives "x".
std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Loops because pwrite may write fewer bytes than asked or be interrupted by a signal. The
// explicit offset lets commit() go back to the header without seeking.
void writeAllAt(int fd, const unsigned char* p, size_t n, off_t offset) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail(errno, "cannot write the WAV file");
    }
    p += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
}

}  // namespace

std::string Wav24Writer::partialPathFor(const std::string& wavPath) {
  auto slash = wavPath.find_last_of('/');
  size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
  std::string folder = wavPath.substr(0, baseStart);
  std::string base = wavPath.substr(baseStart);
  auto dot = base.find_last_of('.');
  // "take.1.wav" becomes "take.1.partial.wav", while ".wav" keeps its name and becomes
  // ".wav.partial.wav".
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  return folder + base + ".partial.wav";
}

int32_t Wav24Writer::toInt24(float x) {
  // NaN passes both range checks below, and casting it to an integer is undefined.
  if (std::isnan(x)) return 0;
  double v = std::nearbyint(static_cast<double>(x) * 8388608.0);
  // 1.0 scales to 8388608, one above the largest 24-bit value, so it is clamped; -1.0 fits
  // exactly.
  if (v > 8388607.0) return 8388607;
  if (v < -8388608.0) return -8388608;
  return static_cast<int32_t>(v);
}

Wav24Writer::Wav24Writer(const std::string& destination, const std::string& tempPath, int sampleRate)
    : destination_(destination), sampleRate_(sampleRate) {
  if (sampleRate <= 0) fail(EINVAL, "invalid sample rate for the WAV file");
  if (files::isDirectory(destination)) fail(EISDIR, "\"" + destination + "\" is a folder");
  if (tempPath.empty()) {
    std::random_device rd;
    std::string base = destination.substr(destination.find_last_of('/') == std::string::npos ? 0 : destination.find_last_of('/') + 1);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      temp_ = folderOf(destination) + "/." + base + ".tmp-" + std::to_string(rd());
      fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      // Only a name already taken is worth another random number; other errors end the loop with
      // errno intact for the report below.
      if (fd_ < 0 && errno != EEXIST) break;
    }
  } else {
    temp_ = tempPath;
    struct stat st;
    // lstat looks at the link itself, so a link to a folder counts as a link here, not as a
    // folder.
    if (::lstat(temp_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      fail(EISDIR, "\"" + temp_ + "\" is a folder");
    files::removeFileOrLink(temp_);  // a leftover of an interrupted run (or a planted link)
    fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  if (fd_ < 0) {
    // Saved first, since the string work below may change errno.
    int err = errno;
    temp_.clear();
    fail(err, "cannot create a file in \"" + folderOf(destination) + "\"");
  }
  files::registerTempFile(temp_);
  // Flushing starts at 65536 bytes, but frames add 3 at a time, so the buffer reaches 65538.
  buffer_.reserve(kBufferBytes + 3);
  unsigned char header[kHeaderBytes] = {0};
  try {
    writeAllAt(fd_, header, kHeaderBytes, 0);  // sizes are written by commit()
  } catch (...) {
    // The destructor does not run when a constructor throws, so cleanup happens here.
    abandon();
    throw;
  }
}

Wav24Writer::~Wav24Writer() {
  if (!done_) abandon();
}

void Wav24Writer::flush() {
  if (buffer_.empty()) return;
  // frames_ already counts the buffered frames, so their bytes are subtracted to find where the
  // buffer starts. At the second full flush, 43692 frames make 131076 bytes; less the 65538
  // buffered, plus 44, that is offset 65582.
  off_t offset = static_cast<off_t>(kHeaderBytes) + static_cast<off_t>(frames_ * 3 - static_cast<int64_t>(buffer_.size()));
  writeAllAt(fd_, buffer_.data(), buffer_.size(), offset);
  buffer_.clear();
}

void Wav24Writer::append(const float* samples, int64_t frames, int stride) {
  if (done_) fail(EINVAL, "the WAV file is already finished");
  if (frames <= 0) return;
  // Checked before the loop, so a refused call adds no samples.
  if (static_cast<uint64_t>(frames_ + frames) * 3 > kMaxDataBytes)
    fail(EFBIG, "the WAV file would exceed the 4 GiB limit of its format");
  for (int64_t i = 0; i < frames; ++i) {
    int32_t v = toInt24(samples[i * stride]);
    uint32_t u = static_cast<uint32_t>(v);
    buffer_.push_back(u & 0xFF);
    buffer_.push_back((u >> 8) & 0xFF);
    buffer_.push_back((u >> 16) & 0xFF);
    // Must come before flush(), which derives its offset from this count.
    ++frames_;
    if (buffer_.size() >= kBufferBytes) flush();
  }
}

void Wav24Writer::commit() {
  if (done_) fail(EINVAL, "the WAV file is already finished");
  try {
    flush();
    uint32_t dataBytes = static_cast<uint32_t>(frames_ * 3);
    unsigned char h[kHeaderBytes];
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, 16);
    put16(h + 20, 1);                                      // PCM
    put16(h + 22, 1);                                      // mono
    put32(h + 24, static_cast<uint32_t>(sampleRate_));
    put32(h + 28, static_cast<uint32_t>(sampleRate_) * 3);  // byte rate
    put16(h + 32, 3);                                      // block align
    put16(h + 34, 24);                                     // bits per sample
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
    writeAllAt(fd_, h, kHeaderBytes, 0);
    // EINVAL is tolerated because fsync reports it for files that do not support syncing.
    if (::fsync(fd_) != 0 && errno != EINVAL) fail(errno, "cannot write the WAV file");
    int rc = ::close(fd_);
    // Cleared before the result is checked, so abandon() cannot close the same descriptor number
    // twice.
    fd_ = -1;
    if (rc != 0) fail(errno, "cannot write the WAV file");
    if (files::isDirectory(destination_)) fail(EISDIR, "\"" + destination_ + "\" is a folder");
    // rename(2) replaces an existing file or link atomically; a folder is never touched.
    if (::rename(temp_.c_str(), destination_.c_str()) != 0)
      fail(errno, "cannot move the WAV file to \"" + destination_ + "\"");
    files::unregisterTempFile(temp_);
  } catch (...) {
    abandon();
    throw;
  }
  // Keeps the destructor from calling abandon() and makes later append() or commit() calls throw.
  done_ = true;
}

void Wav24Writer::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    files::unregisterTempFile(temp_);
  }
  temp_.clear();
  done_ = true;
}

}  // namespace tovrin::media
