#pragma once
// Entry points of the command modules. Each command but `fonts` lives in a shared object of its
// own with the libraries it needs (FFmpeg for frames, HarfBuzz/ICU/cairo for text-bounds, the
// codecs and Little CMS for compare, cairo for sheet), loaded by the executable only when that
// command runs, so no command pays for loading another's libraries.
//
// Each entry runs its command with the arguments after the command word and never throws: a
// failure ends the process through the error object, as in the executable. It returns after the
// result is printed and the module's library caches are released.
#include <string>
#include <vector>

extern "C" {
void tovrin_frame_run_frames(const std::vector<std::string>* args);
void tovrin_frame_run_text_bounds(const std::vector<std::string>* args);
void tovrin_frame_run_compare(const std::vector<std::string>* args);
void tovrin_frame_run_sheet(const std::vector<std::string>* args);
}
