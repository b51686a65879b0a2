// The progress line stays open (no line break) between its updates: whatever
// else reaches the terminal ends it first, also the lines the workers write.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

namespace twhost {

// Replaces the open progress line on stream; final ends it.
void show_progress_line(std::FILE* stream, const std::string& text, bool final);
// Ends an open progress line, so that the next text starts on a line of its own.
void end_progress_line();

// While it lives, what child processes write to this process's standard error
// (the component hands that handle to its workers) comes through a pipe and
// is passed on line by line, after ending the progress line.
class StderrRelay {
 public:
  StderrRelay();
  ~StderrRelay();
  StderrRelay(const StderrRelay&) = delete;
  StderrRelay& operator=(const StderrRelay&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace twhost
