// Start-up, --check, command dispatch and the analyze options.
#include "cli.h"

#include "analyze.h"
#include "channelExtract.h"
#include "files/files.h"
#include "speechEnvelope.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>
#include <unistd.h>

namespace tovrin::audio {

// These six names also open VALID_TYPES, but the lists are written out separately, so a rename has
// to be made in both.
const std::vector<std::string> MU_ANALYSIS_TYPES = {"loudness", "rhythm", "structure", "pace", "key",
                                                    "instrumentActivity"};
// Serves as the default selection of analyze and as the list of accepted names; its order is the
// order shown in the unknown-type message.
const std::vector<std::string> VALID_TYPES = {"loudness", "rhythm",             "structure", "pace",
                                              "key",      "instrumentActivity", "spectrum",  "breaths"};
const char* const USAGE_TEXT =
    "usage: tovrin-audio-helper --check | analyze --path <file> [--types a,b,c] [--out <file>] | envelope --path "
    "<file> --start-seconds <s> --end-seconds <s> [--out <file>] | channel-extract --path <file> --channel <n> "
    "--wav <file> [--out <file>]";

// "available" stays true whatever the argument says, because two providers are listed
// unconditionally. The availability decides only whether a third is added or a "reason" is given
// instead.
json::Value checkObject(const Availability& availability) {
  json::Value providers = json::Value::array({"tovrin-dsp", "velmin-adaptive-coreml"});
  if (availability.ok) providers.push_back("apple-music-understanding");
  json::Value obj = {{"available", true}, {"osVersion", osVersionString()}, {"providers", providers}};
  if (!availability.ok) obj["reason"] = availability.reason.value_or("");
  return obj;
}

std::optional<double> parseSeconds(const std::string& text) {
  if (text.empty()) return std::nullopt;
  unsigned char first = static_cast<unsigned char>(text[0]);
  if (std::isspace(first)) return std::nullopt;  // strtod would skip it; a strict conversion does not
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The end pointer must reach the end of the whole string: "1.5" passes, while "1.5s" stops at
  // the "s" and is rejected.
  if (end != text.c_str() + text.size()) return std::nullopt;
  if (!std::isfinite(v)) return std::nullopt;  // overflow, "inf", "nan": not a number here
  return v;
}

std::optional<long long> parseInteger(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return std::nullopt;
  // Checking for digits first keeps out the leading white space that strtoll would skip. "+7"
  // gives 7, and a sign alone was already refused above.
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // On overflow strtoll returns the nearest limit, so 9223372036854775808 would look like a valid
  // maximum; only errno tells them apart, which is why it is cleared before the call.
  if (errno == ERANGE || end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

namespace {

// Length of the space separator (tab or Unicode Zs, UTF-8) starting at s[i], 0 when none.
size_t spaceAt(const std::string& s, size_t i) {
  // Reading past the end yields 0, which matches none of the bytes tested below, so a sequence cut
  // off at the end of the text counts as no space and needs no length checks.
  auto b = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  unsigned c0 = b(i);
  if (c0 == 0x20 || c0 == 0x09) return 1;
  if (c0 == 0xC2 && b(i + 1) == 0xA0) return 2;                                   // U+00A0
  if (c0 == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;               // U+1680
  if (c0 == 0xE2 && b(i + 1) == 0x80 && ((b(i + 2) >= 0x80 && b(i + 2) <= 0x8A) || b(i + 2) == 0xAF))
    return 3;                                                                     // U+2000-200A, U+202F
  if (c0 == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;               // U+205F
  if (c0 == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;               // U+3000
  return 0;
}

// Length of a space separator that ends exactly at s[end), 0 when none.
size_t spaceBefore(const std::string& s, size_t end) {
  // UTF-8 cannot be recognised from its last byte alone, so each possible length is tried as a
  // start position. For E3 80 80 the lengths 1 and 2 land on a continuation byte and give 0, and
  // length 3 matches.
  for (size_t len : {size_t{1}, size_t{2}, size_t{3}}) {
    if (end < len) continue;
    if (spaceAt(s, end - len) == len) return len;
  }
  return 0;
}

CliError usage(const std::string& message) { return {"USAGE", message, ExitCode::usage}; }

}  // namespace

// Moves both ends inward by whole characters, so a multi-byte space is never split. Text made only
// of spaces ends with a equal to b and gives an empty string.
std::string trimSpaces(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b) {
    size_t n = spaceAt(text, a);
    if (n == 0 || a + n > b) break;
    a += n;
  }
  while (b > a) {
    size_t n = spaceBefore(text, b);
    if (n == 0 || b - n < a) break;
    b -= n;
  }
  return text.substr(a, b - a);
}

// Reads the arguments strictly as name and value pairs, so a value that looks like an option is
// still a value: "--path --out" sets the path to "--out". When a name is repeated, the later pair
// takes effect.
std::variant<AnalyzeOptions, CliError> parseAnalyzeArguments(const std::vector<std::string>& args) {
  if (args.empty()) return usage("analyze requires --path");
  std::optional<std::string> path;
  AnalyzeOptions opts;
  opts.types = std::set<std::string>(VALID_TYPES.begin(), VALID_TYPES.end());
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::string& name = args[i];
    bool hasValue = i + 1 < args.size();
    std::string value = hasValue ? args[i + 1] : std::string();
    if (name == "--path") {
      if (!hasValue) return usage("analyze requires --path");
      path = value;
    } else if (name == "--out") {
      // The name without a value clears an earlier --out, which sends the result to standard
      // output.
      opts.out = hasValue ? std::optional<std::string>(value) : std::nullopt;
    } else if (name == "--start-seconds") {
      opts.startSeconds = hasValue ? parseSeconds(value) : std::nullopt;
    } else if (name == "--end-seconds") {
      opts.endSeconds = hasValue ? parseSeconds(value) : std::nullopt;
    } else if (name == "--types") {
      if (!hasValue) continue;  // ignored: an earlier value or the default stays
      std::vector<std::string> unknown;
      std::set<std::string> types;
      size_t pos = 0;
      // The comparison includes the end so that an empty last piece is visited too. For "key,pace"
      // pos runs 0, 4, 9, and 9 is past the length of 8, which ends the loop.
      while (pos <= value.size()) {
        size_t comma = value.find(',', pos);
        if (comma == std::string::npos) comma = value.size();
        std::string piece = value.substr(pos, comma - pos);
        pos = comma + 1;
        // Tested before trimming, so "key,,pace" is accepted, while a piece holding only spaces
        // trims to an empty name and is reported as unknown.
        if (piece.empty()) continue;
        std::string trimmed = trimSpaces(piece);
        bool valid = false;
        for (const auto& t : VALID_TYPES) valid = valid || t == trimmed;
        if (!valid) unknown.push_back(trimmed);
        else types.insert(trimmed);
      }
      // Unknown names are gathered first, so one message lists them together instead of stopping
      // at the first.
      if (!unknown.empty()) {
        std::string list, valid;
        for (size_t k = 0; k < unknown.size(); ++k) list += (k ? ", " : "") + unknown[k];
        for (size_t k = 0; k < VALID_TYPES.size(); ++k) valid += (k ? ", " : "") + VALID_TYPES[k];
        return usage("unknown analysis types: " + list + " \u2014 valid: " + valid);
      }
      // Replaces the selection rather than adding to it; the set drops repeated names.
      opts.types = types;
    } else {
      return usage("unknown argument: " + name);
    }
  }
  if (!path) return usage("analyze requires --path");
  opts.path = *path;
  // Needs both bounds, and equal ones pass. It comes before the types check, so a reversed range
  // is reported as such even when the types are wrong as well.
  if (opts.startSeconds && opts.endSeconds && *opts.endSeconds < *opts.startSeconds)
    return CliError{"INVALID_TIME_RANGE", "start-seconds must be <= end-seconds", ExitCode::usage};
  // The set must be exactly "breaths": one bound with "breaths,key", or with the default
  // selection, is refused.
  if ((opts.startSeconds || opts.endSeconds) && opts.types != std::set<std::string>{"breaths"})
    return usage("bounded helper analysis requires --types breaths");
  return opts;
}

void runMain(const std::vector<std::string>& args) {
  try {
    // The whole list is searched before any command is looked at, so --check wins in any position,
    // even where it would be the value of another option.
    for (const auto& a : args) {
      if (a != "--check") continue;
      // An inner handler gives this branch its own message; without it a failure would be reported
      // below as a serialization failure.
      try {
        writeJSON(checkObject(checkAvailable()), std::nullopt);
      } catch (...) {
        emitError("INTERNAL", "check failed", ExitCode::failed);
      }
      ::_exit(0);
    }
    if (args.empty()) emitError("USAGE", USAGE_TEXT, ExitCode::usage);
    const std::string& command = args[0];
    // Reading args[0] and stepping past it rely on emitError having ended the process for an empty
    // list.
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "envelope") runSpeechEnvelopeCommand(rest);
    // Control does not come back from this command, so no else is needed to keep it from reaching
    // the usage error below.
    if (command == "channel-extract") runChannelExtractCommand(rest);
    if (command != "analyze") emitError("USAGE", USAGE_TEXT, ExitCode::usage);

    auto parsed = parseAnalyzeArguments(rest);
    // emitError does not return, so the std::get that follows runs only when the variant holds
    // options.
    if (auto* err = std::get_if<CliError>(&parsed)) emitError(err->code, err->message, err->exit);
    const auto& opts = std::get<AnalyzeOptions>(parsed);
    try {
      json::Value result = runAnalysis(opts.path, opts.types, opts.startSeconds, opts.endSeconds);
      // The result never replaces the media it describes.
      if (opts.out && files::sameFile(*opts.out, result["media"]["path"].get<std::string>()))
        throw std::system_error(EINVAL, std::generic_category(), "the result would replace the media file");
      // The write comes after the same-file test because writing replaces whatever is at the
      // output path.
      writeJSON(result, opts.out);
    } catch (const std::exception& e) {
      emitError("INTERNAL", std::string("serialization/write failed: ") + e.what(), ExitCode::failed);
    } catch (...) {
      emitError("INTERNAL", "serialization/write failed: unknown error", ExitCode::failed);
    }
    ::_exit(0);
  } catch (const std::exception& e) {
    // Catches what is thrown outside the inner blocks, such as while parsing arguments, so that it
    // too ends as one JSON error line and a failure status.
    emitError("INTERNAL", std::string("serialization/write failed: ") + e.what(), ExitCode::failed);
  } catch (...) {
    emitError("INTERNAL", "serialization/write failed: unknown error", ExitCode::failed);
  }
}

}  // namespace tovrin::audio
