// A move-only owner of one COM reference. It has no address-of: a creating
// call fills it through put() or receive(). Header-only, like the handle owners.
#pragma once
#include <unknwn.h>

namespace corekit::win {

template <class T>
class com_ptr {
 public:
  com_ptr() noexcept = default;
  // Takes over a reference the caller holds.
  explicit com_ptr(T* p) noexcept : p_(p) {}
  ~com_ptr() { reset(); }
  com_ptr(com_ptr&& other) noexcept : p_(other.release()) {}
  com_ptr& operator=(com_ptr&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  com_ptr(const com_ptr&) = delete;
  com_ptr& operator=(const com_ptr&) = delete;

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  T* release() noexcept {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

  void reset(T* p = nullptr) noexcept {
    T* old = p_;
    p_ = p;
    if (old && old != p) old->Release();
  }

  // The out-parameter of a creating call. A reference still held is released
  // first: a failing call may leave the parameter as it found it, and a
  // leftover pointer would then pass for its result.
  T** put() noexcept {
    reset();
    return &p_;
  }
  // The same for calls typed void** (CoCreateInstance, QueryInterface).
  void** receive() noexcept { return reinterpret_cast<void**>(put()); }

 private:
  T* p_ = nullptr;
};

}  // namespace corekit::win
