#pragma once
// Runs the stand-in editor (tests/standins/editor) on a test's display and talks to it: waits
// for its "ready <window>" line, sends it requests on stdin, ends it by pid. Header only.
//
// Tests that look programs up by bundle identifier run a private copy of the bundle with an
// identifier of their own (copyEditorBundle), so parallel tests never see each other's editor.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "childProgram.h"
#include "harness.h"

namespace tovrin::test {

inline std::string editorBundlePath() {
  return std::string(TOVRIN_BINARY_DIR) + "/standins/Adobe Premiere Pro 2025.app";
}
inline const char* kEditorExecutableName = "Adobe Premiere Pro 2025";

// Copies the editor's bundle to `folder`/`name`.app with `identifier` in its Info.plist (the
// executable is copied, not linked, so /proc names the copy). Returns the new bundle's path.
inline std::string copyEditorBundle(const std::filesystem::path& folder, const std::string& name,
                                    const std::string& identifier) {
  namespace fs = std::filesystem;
  fs::path bundle = folder / (name + ".app");
  fs::create_directories(bundle / "Contents" / "MacOS");
  fs::create_directories(bundle / "Contents" / "Resources");
  fs::copy_file(fs::path(editorBundlePath()) / "Contents" / "MacOS" / kEditorExecutableName,
                bundle / "Contents" / "MacOS" / kEditorExecutableName,
                fs::copy_options::overwrite_existing);
  std::string plist = readFile((fs::path(editorBundlePath()) / "Contents" / "Info.plist").string());
  const std::string original = "com.adobe.PremierePro.25";
  if (auto at = plist.find(original); at != std::string::npos)
    plist.replace(at, original.size(), identifier);
  std::ofstream(bundle / "Contents" / "Info.plist") << plist;
  return bundle.string();
}

// The whole lines of the editor's key log (--log). The editor appends a line at a time while a
// test reads; a line it is still writing (no newline yet) is left for the next read.
inline std::vector<std::string> editorLogLines(const std::string& path) {
  const std::string text = readFile(path);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    if (end > start) lines.push_back(text.substr(start, end - start));
  return lines;
}

// The editor as a child program (childProgram.h) with a pipe on its standard input.
class EditorProcess {
 public:
  EditorProcess() = default;
  EditorProcess(const EditorProcess&) = delete;
  EditorProcess& operator=(const EditorProcess&) = delete;
  ~EditorProcess() { stop(); }

  // Starts `executable` with `args` on `display`. Returns false when it could not be started.
  bool start(const std::string& display, const std::string& executable,
             const std::vector<std::string>& args) {
    return program_.start(executable, args, {{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}});
  }

  // Waits for a stdout line starting with `prefix` ("ready ", "dialog "); returns the rest.
  std::string waitLine(const std::string& prefix, double timeout_s = 20) {
    return program_.waitLine(prefix, timeout_s).value_or(std::string());
  }
  // The main window's id once it is mapped; 0 when it did not come up.
  unsigned long waitReady(double timeout_s = 20) {
    std::string s = waitLine("ready ", timeout_s);
    return s.empty() ? 0 : std::stoul(s);
  }
  void send(const std::string& line) { program_.send(line); }
  pid_t pid() const { return program_.pid(); }
  bool running() const { return program_.pid() > 0; }
  // What it wrote to standard error (a sanitizer's report, a Qt warning).
  std::string errorOutput() const { return program_.errorOutput(); }

  // Ends the program (SIGTERM, then SIGKILL) and reaps it.
  void stop() { program_.stop(); }

 private:
  Program program_{Program::Input::pipe};
};

}  // namespace tovrin::test
