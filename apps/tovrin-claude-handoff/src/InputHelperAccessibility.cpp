#include "InputHelperAccessibility.h"

#include <csignal>
#include <cstdint>

#include "files/files.h"
#include "json/json.h"

namespace tovrin::handoff {
namespace {

// The status record as this reader sees it.
struct Status {
  bool trusted = false;
  std::int32_t pid = 0;
};

bool readStatus(const std::string& path, Status& status) {
  // The record is a few dozen bytes; anything that is not a small regular file is not it.
  const std::optional<std::string> text = files::readSmallRegularFile(path, 65536);
  if (!text) return false;
  try {
    json::Value v = json::parse(*text);
    if (!v.is_object()) return false;
    auto t = v.find("trusted");
    auto p = v.find("pid");
    if (t == v.end() || !t->is_boolean() || p == v.end()) return false;
    if (!p->is_number_integer()) return false;   // 1.5 and "1" are not process ids
    if (p->is_number_unsigned()) {
      if (p->get<std::uint64_t>() > INT32_MAX) return false;
    } else {
      std::int64_t i = p->get<std::int64_t>();
      if (i < INT32_MIN || i > INT32_MAX) return false;
    }
    status.trusted = t->get<bool>();
    status.pid = static_cast<std::int32_t>(p->get<std::int64_t>());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string InputHelperAccessibility::appURL(const std::string& homeDirectory) {
  return files::supportDir(homeDirectory) + "/input/Tovrin.app";
}

std::string InputHelperAccessibility::statusURL(const std::string& homeDirectory) {
  return files::supportDir(homeDirectory) + "/input-accessibility.json";
}

bool InputHelperAccessibility::trusted(const std::string& homeDirectory) {
  Status status;
  if (!readStatus(statusURL(homeDirectory), status)) return false;
  // 0 and negative ids would ask about whole process groups (kill(0, 0) always succeeds), so a
  // malformed file must not read as a live helper.
  if (status.pid <= 0) return false;
  bool alive = ::kill(status.pid, 0) == 0;   // EPERM: exists but not ours, counted as not alive
  return status.trusted && alive;
}

}  // namespace tovrin::handoff
