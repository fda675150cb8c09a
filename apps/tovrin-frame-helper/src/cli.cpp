/*
 * Holds what the commands share: reading options and lists, printing a result as JSON, writing an
 * output file and ending the process on failure. A handler runs inside runGuarded, which passes a
 * thrown HelperError to emitError and sends other exceptions through fallbackError first. Results
 * go to standard output and the error object to standard error, with the exit status taken from
 * ExitCode. parseDouble and parseInt return an empty optional for bad input, so the caller chooses
 * the error.
 */
#include "cli.h"

#include "files/files.h"

#include <memory>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace tovrin::frame {

std::optional<ExitCode> exitCodeFromRaw(int raw) {
  // The bounds are those of ExitCode and must change with it, or a new status would be turned away
  // here.
  if (raw < 0 || raw > 5) return std::nullopt;
  return static_cast<ExitCode>(raw);
}

HelperError usageError(const std::string& message) { return {"USAGE", message, ExitCode::usage}; }

namespace {
// write may take only part of the text, so the loop goes on from the bytes already taken and
// retries after a signal. Any other failure ends it silently, as there is no further channel to
// report it on.
void writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}
}  // namespace

void emitError(const std::string& code, const std::string& message, ExitCode exit) {
  // _exit does not flush stdio buffers, so output already printed would be lost without this.
  std::fflush(stdout);
  try {
    json::Value v = {{"error", {{"code", code}, {"message", message}}}};
    writeAll(STDERR_FILENO, json::compact(v) + "\n");
  } catch (...) {
    // Nothing is written when the object cannot be made; the status still tells the code.
  }
  _exit(static_cast<int>(exit));
}

void emitError(const HelperError& e) { emitError(e.code, e.message, e.exit); }

void printResult(const json::Value& value) {
  // The text is complete before the first byte is written, so a value that cannot be serialized
  // prints nothing. The flush makes a full disk or closed pipe show here, while it can still be
  // reported.
  std::string text = json::pretty(value);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fputc('\n', stdout) == EOF ||
      std::fflush(stdout) != 0)
    throw std::runtime_error("cannot write the result");
}

std::map<std::string, std::string> parsePairs(
    const std::vector<std::string>& args, const std::set<std::string>& names,
    const std::function<void(const std::string&, const std::string&)>& validate) {
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::string& name = args[i];
    if (!names.count(name)) throw usageError("unknown argument: " + name);
    // With the arguments --a x --b, the loop reaches --b at index 2 and finds no index 3. A value
    // is taken as it stands, even if it looks like an option.
    if (i + 1 >= args.size()) throw usageError(name + " requires a value");
    if (validate) validate(name, args[i + 1]);
    out[name] = args[i + 1];
  }
  return out;
}

std::optional<double> parseDouble(const std::string& text) {
  if (text.empty()) return std::nullopt;
  unsigned char first = static_cast<unsigned char>(text[0]);
  // strtod would skip leading white space, so it is refused beforehand.
  if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
  if (text.find('\0') != std::string::npos) return std::nullopt;
  // The tool never calls setlocale, so strtod reads the "C" form.
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // The whole text must be consumed: "1.5s" stops after three of four characters and gives none.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> parseInt(const std::string& text) {
  if (text.empty()) return std::nullopt;
  size_t start = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    start = 1;
  }
  if (start >= text.size()) return std::nullopt;
  // Checking the digits here refuses a second sign: "+-5" would otherwise become "-5" once its
  // plus is dropped.
  for (size_t i = start; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  // Read with the sign attached so INT64_MIN still fits.
  std::string digits = (negative ? "-" : "") + text.substr(start);
  int64_t v = 0;
  // from_chars takes no leading plus, which is why only a minus was put back. A value outside the
  // range, such as 9223372036854775808, is reported through ec.
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::string trimWhitespace(const std::string& text) {
  // A fixed set of ASCII characters, so the result does not depend on the locale.
  auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// After the last piece pos moves past the end of the text, which ends the loop. "a,,b" gives "a"
// and "b": at the second comma next equals pos, so nothing is pushed. The separator must not be
// empty, or pos would not advance.
std::vector<std::string> splitNonEmpty(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t next = text.find(sep, pos);
    if (next == std::string::npos) next = text.size();
    if (next > pos) out.push_back(text.substr(pos, next - pos));
    pos = next + sep.size();
  }
  return out;
}

// "1, x, 2.5" gives 1 and 2.5. Since "inf" and "nan" read as numbers they are kept, and the caller
// has to check the range.
std::vector<double> parseSecondsList(const std::string& text) {
  std::vector<double> out;
  for (const auto& piece : splitNonEmpty(text, ","))
    if (auto v = parseDouble(trimWhitespace(piece))) out.push_back(*v);
  return out;
}

std::optional<std::vector<int64_t>> parseIntList(const std::string& text) {
  std::vector<int64_t> out;
  for (const auto& piece : splitNonEmpty(text, ",")) {
    auto v = parseInt(trimWhitespace(piece));
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

void writeOutputFile(const std::string& bytes, const std::string& path, const HelperError& createFailed,
                     const HelperError& writeFailed) {
  // Declared outside the two try blocks so that creating and writing the file can fail with
  // different errors.
  std::unique_ptr<files::AtomicFile> file;
  try {
    file = std::make_unique<files::AtomicFile>(path);
  } catch (const std::exception&) {
    throw createFailed;
  }
  try {
    file->write(bytes);
    file->commit();
  } catch (const std::exception&) {
    throw writeFailed;
  }
}

std::string usageText() {
  return "usage: tovrin-frame-helper --check | frames ... | sheet ... | compare ... | fonts | text-bounds ...";
}

HelperError fallbackError(const std::string& command, const std::string& description) {
  if (command == "frames") return {"MEDIA_FRAMES_FAILED", "extraction failed: " + description, ExitCode::failed};
  if (command == "sheet") return {"MEDIA_FRAMES_FAILED", "sheet composition failed: " + description, ExitCode::failed};
  if (command == "compare") return {"MEDIA_FRAMES_FAILED", "compare failed: " + description, ExitCode::failed};
  return {"INTERNAL", description, ExitCode::failed};
}

void runGuarded(const std::string& command, const std::function<void()>& handler) {
  try {
    handler();
  } catch (const HelperError& e) {
    // HelperError does not derive from std::exception, so it needs its own handler. emitError does
    // not return, so runGuarded returns only when the handler succeeded.
    emitError(e);
  } catch (const std::exception& e) {
    emitError(fallbackError(command, e.what()));
  } catch (...) {
    emitError(fallbackError(command, "unknown failure"));
  }
}

std::string format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return "";
  // vsnprintf returns the full length without the terminator, so 511 characters fit the buffer and
  // 512 need the second pass.
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  // The first call used up the argument list, so it has to be started again.
  va_start(ap, fmt);
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  va_end(ap);
  // Drops the extra byte that held the terminator.
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace tovrin::frame
