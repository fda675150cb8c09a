#include "windowSearch.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <sstream>
#include <string_view>

#include "childProgram.h"
#include "harness.h"

namespace tovrin::test {
namespace {

constexpr double kSearchInterval_s = 0.05;
constexpr size_t kListingLimit = 20000;  // characters of the window tree in a failure message
constexpr size_t kErrorsKept = 5;        // kinds of error output in a failure message

std::string quoted(const std::string& arg) {
  const bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("-_.,:/=+").find(char(c)) != std::string_view::npos;
  });
  return plain ? arg : "'" + arg + "'";
}

// The searches for one query on one display, and what they saw.
class Searches {
 public:
  // xdotool takes one pattern (after --name or --class) per search: a title and a class are
  // two searches, and a window is in the answer when both found it. Without --all a search
  // takes a window that matches the pattern or the pid.
  Searches(const std::string& display, const WindowQuery& query) : display_(display) {
    std::vector<std::string> common{"search", "--all"};
    if (query.onlyVisible) common.push_back("--onlyvisible");
    if (query.pid > 0) common.insert(common.end(), {"--pid", std::to_string(query.pid)});
    for (const auto& [option, pattern] : {std::pair{"--name", query.name}, {"--class", query.className}}) {
      if (pattern.empty()) continue;
      commands_.push_back(common);
      commands_.back().insert(commands_.back().end(), {option, pattern});
    }
    if (commands_.empty()) commands_.push_back(common);
  }

  // Searches again until `done` takes an answer or `limit` passes. True when it took one.
  bool until(const std::function<bool(const std::vector<std::string>&)>& done, std::chrono::milliseconds limit) {
    limit_ = limit;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    return eventually([&] {
      const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
      const auto answer = once(std::max(left, 2.0));
      return answer && done(*answer);
    }, std::chrono::duration<double>(limit).count(), kSearchInterval_s);
  }

  // The answer of one search; none when it ended with an error.
  std::optional<std::vector<std::string>> once(double timeout_s) {
    ++made_;
    std::optional<std::vector<std::string>> answer;
    for (const auto& args : commands_) {
      Program xdotool;
      if (!xdotool.start("xdotool", args, {{"DISPLAY", display_}})) return failed("xdotool could not be started");
      const int status = xdotool.finish(timeout_s);
      const std::string err = xdotool.errorOutput();
      if (!err.empty()) return failed(err);
      // 1: nothing matched.
      if (status != 0 && status != 1) return failed("ended with status " + std::to_string(status));
      std::vector<std::string> ids;
      std::istringstream lines(xdotool.output());
      for (std::string line; std::getline(lines, line);)
        if (!line.empty() && (!answer || std::find(answer->begin(), answer->end(), line) != answer->end()))
          ids.push_back(line);
      answer = ids;
    }
    last_ = answer;
    return answer;
  }

  // What a failure says: the search, how the searches went, their errors, the windows present.
  std::string report(const std::string& outcome) const {
    std::ostringstream out;
    out << outcome << ": ";
    for (size_t i = 0; i < commands_.size(); ++i) {
      out << (i ? " and " : "") << "xdotool";
      for (const auto& a : commands_[i]) out << ' ' << quoted(a);
    }
    out << " on " << display_ << ", " << made_ << " searches in " << limit_.count() << " ms, " << errorCount_
        << " of them ended with an error";
    if (last_) {
      out << "; the last answer without an error: ";
      if (last_->empty()) out << "none";
      for (size_t i = 0; i < last_->size(); ++i) out << (i ? " " : "") << (*last_)[i];
    }
    out << '\n';
    if (!errors_.empty()) out << "their error output (the first of each kind, " << kErrorsKept << " kinds at most):\n";
    for (const auto& e : errors_) {
      out << e.count << " x:\n" << e.text << (e.text.empty() || e.text.back() != '\n' ? "\n" : "");
    }
    out << "windows present (xwininfo -root -tree):\n" << windowTree();
    return out.str();
  }

 private:
  // Errors of a kind (the same first line: the X error's name) are counted once shown.
  std::nullopt_t failed(const std::string& error) {
    ++errorCount_;
    const std::string kind = error.substr(0, error.find('\n'));
    auto same = std::find_if(errors_.begin(), errors_.end(), [&](const Error& e) { return e.kind == kind; });
    if (same != errors_.end()) ++same->count;
    else if (errors_.size() < kErrorsKept) errors_.push_back({kind, error, 1});
    return std::nullopt;
  }
  // The window tree as xwininfo lists it; it too can meet a window that goes away, so it is
  // asked a few times for a listing without an error.
  std::string windowTree() const {
    std::string tree;
    for (int attempt = 0; attempt < 3; ++attempt) {
      Program xwininfo;
      if (!xwininfo.start("xwininfo", {"-root", "-tree"}, {{"DISPLAY", display_}})) return "(xwininfo could not be started)\n";
      const int status = xwininfo.finish(20);
      tree = xwininfo.output() + xwininfo.errorOutput();
      if (status == 0 && xwininfo.errorOutput().empty()) break;
    }
    if (tree.size() > kListingLimit) tree = tree.substr(0, kListingLimit) + "\n[...]\n";
    return tree;
  }

  std::string display_;
  std::vector<std::vector<std::string>> commands_;
  std::chrono::milliseconds limit_{0};
  int made_ = 0, errorCount_ = 0;
  struct Error {
    std::string kind, text;
    int count;
  };
  std::vector<Error> errors_;
  std::optional<std::vector<std::string>> last_;
};

}  // namespace

std::string findWindow(const std::string& display, const WindowQuery& query, std::chrono::milliseconds limit) {
  Searches searches(display, query);
  std::string found;
  if (searches.until([&](const std::vector<std::string>& ids) {
        if (!ids.empty()) found = ids.front();
        return !ids.empty();
      }, limit))
    return found;
  ADD_FAILURE() << searches.report("no window found");
  return {};
}

std::vector<std::string> listWindows(const std::string& display, const WindowQuery& query,
                                     std::chrono::milliseconds limit) {
  Searches searches(display, query);
  std::vector<std::string> found;
  if (searches.until([&](const std::vector<std::string>& ids) { found = ids; return true; }, limit)) return found;
  ADD_FAILURE() << searches.report("no search ended without an error");
  return {};
}

::testing::AssertionResult noWindow(const std::string& display, const WindowQuery& query,
                                    std::chrono::milliseconds limit) {
  Searches searches(display, query);
  if (searches.until([](const std::vector<std::string>& ids) { return ids.empty(); }, limit))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << searches.report("still a window, or no search without an error");
}

}  // namespace tovrin::test
