// Decoding of the track command's corrections file.
#include <cmath>
#include <stdexcept>

#include "json/json.h"
#include "trackCommand.h"

namespace tovrin::mask {

namespace {

// `where` is the path of the value inside the document and opens the error text, as in "correction
// 2.time is not a number".
double finiteNumber(const json::Value& v, const std::string& where) {
  if (!v.is_number()) throw std::runtime_error(where + " is not a number");
  double d = v.get<double>();
  if (!std::isfinite(d)) throw std::runtime_error(where + " is not a finite number");
  return d;
}

std::vector<PromptPoint> points(const json::Value& obj, const char* key, const std::string& where) {
  std::vector<PromptPoint> out;
  auto it = obj.find(key);
  // An absent key and an explicit null both mean no points; any other non-array value is an error.
  if (it == obj.end() || it->is_null()) return out;
  if (!it->is_array()) throw std::runtime_error(where + "." + key + " is not an array of points");
  for (size_t i = 0; i < it->size(); ++i) {
    const json::Value& p = (*it)[i];
    std::string at = where + "." + key + "[" + std::to_string(i) + "]";
    if (!p.is_array() || p.size() < 2)
      throw std::runtime_error(at + " is not a point of two numbers");
    // Entries past the second are checked but dropped: [0.5, 0.2, 1] becomes (0.5, 0.2), while
    // [0.5, 0.2, "x"] throws.
    for (size_t k = 0; k < p.size(); ++k) finiteNumber(p[k], at);
    out.push_back({p[0].get<double>(), p[1].get<double>()});
  }
  return out;
}

}  // namespace

// Keeps the order of the file without sorting by time or merging equal times. The first problem
// throws, so a partial list is never returned; an empty array gives an empty list.
std::vector<MaskCorrection> decodeCorrections(const std::string& text) {
  json::Value doc = json::parse(text);
  if (!doc.is_array()) throw std::runtime_error("expected an array of corrections");
  std::vector<MaskCorrection> out;
  for (size_t i = 0; i < doc.size(); ++i) {
    const json::Value& c = doc[i];
    std::string where = "correction " + std::to_string(i);
    if (!c.is_object()) throw std::runtime_error(where + " is not an object");
    auto t = c.find("time");
    if (t == c.end() || t->is_null()) throw std::runtime_error(where + " has no time");
    MaskCorrection m;
    m.time = finiteNumber(*t, where + ".time");
    // Both lists may end up empty, and such a correction is still kept.
    m.include = points(c, "include", where);
    m.exclude = points(c, "exclude", where);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace tovrin::mask
