// The fonts command. Apart from text-bounds so that listing fonts needs fontconfig alone.
#include "text.h"

namespace tovrin::frame {

json::Value installedFontsJson() {
  json::Value list = json::Value::array();
  for (const auto& f : text::installedFonts()) {
    if (f.postScriptName.empty() || f.postScriptName[0] == '.') continue;
    list.push_back({{"postScriptName", f.postScriptName},
                    {"family", f.family},
                    {"style", f.style},
                    {"displayName", f.fullName}});
  }
  return list;
}

void runFonts() {
  try {
    printResult({{"fonts", installedFontsJson()}});
  } catch (const HelperError&) {
    throw;
  } catch (const std::exception& e) {
    throw HelperError{"INTERNAL", e.what(), ExitCode::failed};
  }
}

}  // namespace tovrin::frame
