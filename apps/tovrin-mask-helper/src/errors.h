#pragma once
// The mask tool's own error. Its text is printed alone on standard error (exit status 1); the
// kind only matters to code and tests: `usage` for a command line or prompt that cannot be used,
// `failure` for work that went wrong.
#include <stdexcept>
#include <string>

namespace tovrin::mask {

class MaskHelperError : public std::runtime_error {
 public:
  enum class Kind { usage, failure };

  MaskHelperError(Kind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  static MaskHelperError usage(const std::string& message) { return {Kind::usage, message}; }
  static MaskHelperError failure(const std::string& message) { return {Kind::failure, message}; }

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The message of a media file that cannot be used, naming it as the other tools do:
// "cannot open /path/clip.mov: No such file or directory".
inline std::string mediaErrorMessage(const std::string& path, const std::exception& e) {
  return "cannot open " + path + ": " + e.what();
}

// A still picture given where a video belongs.
inline std::string stillImageMessage(const std::string& path) { return path + " is a still image, not a video"; }

}  // namespace tovrin::mask
