// A thread's COM initialisation for a scope: CoUninitialize pairs with every
// CoInitializeEx that succeeded (S_FALSE too, the thread's second one) and
// with none that failed, however the scope ends. Header-only.
#pragma once
#include <objbase.h>

namespace corekit::win {

class unique_com_init {
 public:
  explicit unique_com_init(DWORD model = COINIT_APARTMENTTHREADED) noexcept : result_(CoInitializeEx(nullptr, model)) {}
  ~unique_com_init() { reset(); }
  // Bound to the thread that began it, so it neither moves nor copies.
  unique_com_init(const unique_com_init&) = delete;
  unique_com_init& operator=(const unique_com_init&) = delete;

  explicit operator bool() const noexcept { return SUCCEEDED(result_); }
  HRESULT result() const noexcept { return result_; }

  // Ends it before the scope does, for a path that leaves by ExitProcess.
  void reset() noexcept {
    if (SUCCEEDED(result_)) CoUninitialize();
    result_ = CO_E_NOTINITIALIZED;
  }

 private:
  HRESULT result_;
};

}  // namespace corekit::win
