// The progress line and the relay of the workers' standard error.
#include "progress_line.h"

#include <windows.h>

#include "corekit/lock.h"
#include "corekit/win/handle.h"

namespace twhost {

namespace {

corekit::Lock g_lock;
std::FILE* g_open LOWPATH_GUARDED_BY(g_lock) = nullptr;  // the stream whose progress line has no line break yet

void end_locked() LOWPATH_REQUIRES(g_lock) {
  if (!g_open) return;
  std::fputs("\n", g_open);
  std::fflush(g_open);
  g_open = nullptr;
}

}  // namespace

void show_progress_line(std::FILE* stream, const std::string& text, bool final) {
  corekit::LockGuard hold(g_lock);
  std::fputs(text.c_str(), stream);
  if (final) std::fputs("\n", stream);
  std::fflush(stream);
  g_open = final ? nullptr : stream;
}

void end_progress_line() {
  corekit::LockGuard hold(g_lock);
  end_locked();
}

struct StderrRelay::State {
  HANDLE original = nullptr;  // not ours: the standard error the process had
  corekit::win::unique_handle read, write;
  corekit::win::unique_handle thread;

  void pass_on() {
    std::string pending;
    char buffer[512];
    DWORD got = 0;
    // Ends when every writer, the workers included, has closed its end.
    while (ReadFile(read.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
      pending.append(buffer, got);
      size_t end = pending.rfind('\n');
      if (end == std::string::npos) continue;
      forward(pending.substr(0, end + 1));
      pending.erase(0, end + 1);
    }
    if (!pending.empty()) forward(pending + "\n");
  }

  void forward(const std::string& text) {
    corekit::LockGuard hold(g_lock);
    end_locked();
    std::fflush(stderr);
    DWORD written = 0;
    WriteFile(original, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
};

StderrRelay::StderrRelay() {
  HANDLE original = GetStdHandle(STD_ERROR_HANDLE);
  if (!original || original == INVALID_HANDLE_VALUE) return;
  auto s = std::make_unique<State>();
  s->original = original;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(s->read.put(), s->write.put(), &inherit, 0)) return;
  SetHandleInformation(s->read.get(), HANDLE_FLAG_INHERIT, 0);
  SetStdHandle(STD_ERROR_HANDLE, s->write.get());
  s->thread.reset(CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        static_cast<State*>(p)->pass_on();
        return 0;
      },
      s.get(), 0, nullptr));
  if (!s->thread) {
    SetStdHandle(STD_ERROR_HANDLE, original);
    return;
  }
  state_ = std::move(s);
}

StderrRelay::~StderrRelay() {
  if (!state_) return;
  SetStdHandle(STD_ERROR_HANDLE, state_->original);
  state_->write.reset();
  // The workers are gone by now; one that is not must not hold the host. Its
  // pipe and the thread reading it (which uses the state) are then left to the
  // end of the process.
  if (WaitForSingleObject(state_->thread.get(), 3000) != WAIT_OBJECT_0) static_cast<void>(state_.release());
}

}  // namespace twhost
