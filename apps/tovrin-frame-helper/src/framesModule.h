#pragma once
// The entry point of libtovrin_frame_frames.so, the module that holds the `frames` command and
// the media layer. The executable loads it only for `frames`.
#include <string>
#include <vector>

// Runs `frames` with the arguments after the command word. Never throws: a failure ends the
// process through the error object, as every command does.
extern "C" void tovrin_frame_run_frames(const std::vector<std::string>* args);
