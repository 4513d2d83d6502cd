#pragma once

namespace scale::sim {

// Messages go to stderr: warnings always, the running commentary only with
// --verbose. Stdout carries the first line that tests wait for.
void SetVerbose(bool verbose);
void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace scale::sim
