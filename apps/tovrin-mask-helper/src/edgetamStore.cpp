#include "edgetamStore.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "errors.h"
#include "files/files.h"
#include "json/json.h"
#include "ml/model.h"

namespace fs = std::filesystem;

namespace tovrin::mask {

namespace {

constexpr const char* kStampNote = "stamp.json";

// Newest modification and status-change times (nanoseconds) of the folder and everything in
// it. Rewriting a file inside a package does not change the folder's own time, and a file
// whose date is set back (a restored older model) has an older modification time but a new
// status-change time, which nobody can set back.
std::pair<long long, long long> newestTimes(const std::string& dir) {
  std::pair<long long, long long> newest{0, 0};
  auto add = [&](const std::string& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return;
    newest.first = std::max(newest.first, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
    newest.second = std::max(newest.second, st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec);
  };
  add(dir);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    add(it->path().string());
  return newest;
}

std::string cacheEntry(const std::string& name) {
  return edgetamCacheDirectory() + "/" + name + ".mlmodelc/model.pt";
}

std::string packageDir(const std::string& folder, const std::string& name) {
  return folder + "/" + name + ".mlpackage";
}

// The cache is the tool's own: a folder of it that is missing is made, and an entry of the
// wrong kind where a folder belongs (a file or a link left by someone else) is replaced.
// Only the cache's own levels are healed, never the support folder above them.
void makeCacheFolder(const std::string& dir) {
  const fs::path cacheRoot = fs::path(files::supportDir()) / "models-cache";
  std::vector<fs::path> levels;
  for (fs::path p = dir; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
    levels.push_back(p);
    if (p == cacheRoot) break;
  }
  std::error_code ec;
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    const bool ours = it->string().size() >= cacheRoot.string().size() &&
                      it->string().compare(0, cacheRoot.string().size(), cacheRoot.string()) == 0;
    const fs::file_status st = fs::symlink_status(*it, ec);
    if (ours && fs::exists(st) && !fs::is_directory(st)) files::removeFileOrLink(it->string());
  }
  fs::create_directories(dir, ec);
  if (ec) throw std::system_error(ec, "cannot create the model cache folder " + dir);
}

void compileInto(const std::string& package, const std::string& entry, const std::string& stamp) {
  makeCacheFolder(fs::path(entry).parent_path().string());
  // A folder where the compiled model file belongs is replaced too.
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(entry, ec))) fs::remove_all(entry, ec);
  ml::compileModel(package + "/model.pt", entry, {{kStampNote, stamp}});
}

}  // namespace

std::string edgetamCacheDirectory() { return files::supportDir() + "/models-cache/edgetam"; }

std::string packageStamp(const std::string& dir) {
  std::string model = files::resolveSymlinks(dir + "/model.pt");
  struct stat st {};
  long long size = ::stat(model.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  auto [modified, changed] = newestTimes(dir);
  json::Value v = {{"source", model}, {"size", size}, {"modified", modified}, {"changed", changed}};
  return v.dump();
}

std::string locateModel(const std::string& folder, const std::string& name) {
  std::string compiled = folder + "/" + name + ".mlmodelc";
  if (files::exists(compiled)) return compiled + "/model.pt";
  std::string package = packageDir(folder, name);
  if (!files::exists(package))
    throw MaskHelperError::failure("mask model " + name + " is missing from " + folder);

  makeCacheFolder(edgetamCacheDirectory());

  std::string entry = cacheEntry(name);
  std::string stamp = packageStamp(package);
  if (ml::readModelNote(entry, kStampNote) != stamp) compileInto(package, entry, stamp);
  return entry;
}

std::string recompileModel(const std::string& folder, const std::string& name) {
  std::string package = packageDir(folder, name);
  std::string entry = cacheEntry(name);
  compileInto(package, entry, packageStamp(package));
  return entry;
}

}  // namespace tovrin::mask
