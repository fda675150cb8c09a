/*
 * Turns command-line arguments into typed options for the seed and track commands. scanArguments
 * runs first: it parses the prompt arguments at once and keeps every other option as plain text
 * under its name. seedOptions or trackOptions then picks the names its command needs through a
 * Lookup, which converts the text to paths and numbers. A missing required option or a bad
 * required number becomes a usage error, while trouble with the corrections file becomes a
 * runtime_error naming that file.
 */
#include "commandLine.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "errors.h"
#include "files/files.h"

namespace tovrin::mask {

namespace {

// A value may be anything, even text starting with "--".
std::string_view withoutPlus(std::string_view s) {
  // std::from_chars accepts a leading minus but no plus, so one plus is dropped here: "+5" becomes
  // "5". "++5", "+-5" and a lone "+" stay as they are and then fail to parse.
  if (s.size() > 1 && s[0] == '+' && s[1] != '+' && s[1] != '-') s.remove_prefix(1);
  return s;
}

// Holds references only, so the command name and the parsed arguments must outlive it.
struct Lookup {
  const std::string& command;
  const ParsedArguments& parsed;

  // Null means the option was not given, which differs from one given with empty text. The pointer
  // refers into the parsed options and is valid while that entry exists.
  const std::string* value(const std::string& name) const {
    auto it = parsed.options.find(name);
    return it == parsed.options.end() ? nullptr : &it->second;
  }
  std::string path(const std::string& name) const {
    const std::string* v = value(name);
    if (!v) throw MaskHelperError::usage(command + " requires --" + name);
    return files::absolutePath(*v);
  }
  double number(const std::string& name) const {
    const std::string* v = value(name);
    // An absent option and an unreadable number both end up as nullopt, so they share one error
    // message.
    std::optional<double> n = v ? readNumber(*v) : std::nullopt;
    if (!n) throw MaskHelperError::usage(command + " requires numeric --" + name);
    return *n;
  }
  std::optional<std::string> optionalPath(const std::string& name) const {
    const std::string* v = value(name);
    if (!v) return std::nullopt;
    return files::absolutePath(*v);
  }
};

std::string readWholeFile(const std::string& path) {
  // Checked before opening, because on some systems a folder opens as a stream without error and
  // only reading it fails.
  if (files::isDirectory(path))
    throw std::runtime_error("cannot read corrections file " + path + ": it is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read corrections file " + path + ": " +
                             std::generic_category().message(errno));
  std::ostringstream s;
  // An empty file inserts no characters, which marks s as failed, but str() still returns an empty
  // string.
  s << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read corrections file " + path);
  return s.str();
}

}  // namespace

std::optional<double> readNumber(const std::string& text) {
  std::string_view s = withoutPlus(text);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must use up the whole text, so "12px" and "5 " are refused. "inf" and "nan" do
  // parse, and the isfinite test turns them away.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

// Decimals are refused, since parsing "12.5" stops at the point, and so are values that overflow
// 64 bits.
std::optional<int64_t> readInteger(const std::string& text) {
  std::string_view s = withoutPlus(text);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::vector<double> parseNumbers(const std::string& text, size_t count, const std::string& label) {
  std::vector<double> numbers;
  size_t start = 0;
  // Using <= with comma + 1 ends the loop after the last piece: for "3,4" start goes 0, 2, 4, and
  // 4 exceeds the size of 3. Empty pieces add nothing, so "3,,4" still yields two numbers.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start)
      if (auto n = readNumber(text.substr(start, comma - start))) numbers.push_back(*n);
    start = comma + 1;
  }
  if (numbers.size() != count)
    throw MaskHelperError::usage(label + " must contain " + std::to_string(count) +
                                 " comma-separated numbers");
  return numbers;
}

// Apart from --person, which stands alone, arguments are consumed in pairs. A value is therefore
// never examined as an option, even if it reads "--person".
ParsedArguments scanArguments(const std::vector<std::string>& args) {
  ParsedArguments p;
  for (size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    if (arg == "--person") {
      p.person = true;
      i += 1;
      continue;
    }
    if (i + 1 >= args.size()) throw MaskHelperError::usage("missing value for " + arg);
    const std::string& value = args[i + 1];
    if (arg == "--box") {
      auto n = parseNumbers(value, 4, "box");
      // A repeated --box replaces the earlier one, whereas include and exclude points accumulate
      // in order.
      p.prompt.box = PromptBox{n[0], n[1], n[2], n[3]};
    } else if (arg == "--include") {
      auto n = parseNumbers(value, 2, "include point");
      p.prompt.include.push_back({n[0], n[1]});
    } else if (arg == "--exclude") {
      auto n = parseNumbers(value, 2, "exclude point");
      p.prompt.exclude.push_back({n[0], n[1]});
    } else {
      // Stored without the two dashes, the form Lookup searches for: "--time" is kept as "time".
      // The length check matters because substr(2) throws on text shorter than two characters.
      p.options[arg.size() >= 2 ? arg.substr(2) : std::string()] = value;
    }
    i += 2;
  }
  return p;
}

// Required options are read in a fixed order, so if several are missing the error names the first
// of input, time, output and models.
SeedOptions seedOptions(const ParsedArguments& parsed) {
  static const std::string command = "seed";
  Lookup l{command, parsed};
  SeedOptions o;
  o.input = l.path("input");
  o.time = l.number("time");
  o.output = l.path("output");
  o.add = l.optionalPath("add");
  if (const std::string* e = l.value("engine")) o.engine = *e;
  o.models = l.path("models");
  o.preview = l.optionalPath("preview");
  o.prompt = parsed.prompt;
  o.person = parsed.person;
  return o;
}

// Any other text, "gpu" included, selects CPU and GPU without an error.
ComputeUnits computeUnitsFrom(const std::string& text) {
  if (text == "ane") return ComputeUnits::cpuAndNeuralEngine;
  if (text == "cpu") return ComputeUnits::cpuOnly;
  if (text == "all") return ComputeUnits::all;
  return ComputeUnits::cpuAndGPU;
}

TrackOptions trackOptions(const ParsedArguments& parsed) {
  static const std::string command = "track";
  Lookup l{command, parsed};
  TrackOptions o;
  const std::string* units = l.value("units");
  o.units = computeUnitsFrom(units ? *units : "gpu");
  o.input = l.path("input");
  o.output = l.path("output");
  o.start = l.number("start");
  o.duration = l.number("duration");
  o.seed = l.path("seed");
  o.models = l.path("models");
  // Unlike start and duration, an unreadable number here raises no usage error; the option just
  // ends up without a value.
  if (const std::string* v = l.value("anchor-every")) o.anchorEvery = readNumber(*v);
  o.preview = l.optionalPath("preview");
  // The 12 applies only when the option is given but unreadable; if it is absent, the default in
  // TrackOptions stands.
  if (const std::string* v = l.value("preview-count")) o.previewCount = readInteger(*v).value_or(12);
  if (const std::string* v = l.value("feather")) o.featherPixels = readNumber(*v);
  if (auto path = l.optionalPath("corrections")) {
    std::string text = readWholeFile(*path);
    try {
      o.corrections = decodeCorrections(text);
    } catch (const std::exception& e) {
      // Rethrown with the path, since the decoder receives only the text and cannot name the file.
      throw std::runtime_error("cannot decode corrections file " + *path + ": " + e.what());
    }
  }
  return o;
}

// A fixed answer: nothing is probed, neither models nor hardware.
json::Value checkObject() {
  return {{"available", true},
          {"provider", "edgetam-coreml"},
          {"applePersonSeed", true},
          {"appleObjectSeed", false}};
}

}  // namespace tovrin::mask
