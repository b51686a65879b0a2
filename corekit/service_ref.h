// Owner of one reference to a service object that crosses between host and
// component: released on destruction, filled only through put().
#pragma once
#include <type_traits>

#include "corekit/platform.h"
#include "tunewright/service.h"

namespace corekit {

template <class T>
class service_ref {
  static_assert(std::is_base_of_v<ServiceBase, T>, "service_ref holds ServiceBase objects");

 public:
  service_ref() noexcept = default;
  ~service_ref() { reset(); }
  service_ref(service_ref&& other) noexcept : ptr_(other.detach()) {}
  service_ref& operator=(service_ref&& other) noexcept {
    if (this != &other) attach(other.detach());
    return *this;
  }
  service_ref(const service_ref&) = delete;
  service_ref& operator=(const service_ref&) = delete;

  // A new owner of a further reference to p.
  static service_ref copy(T* p) {
    service_ref r;
    if (p) p->add_ref();
    r.ptr_ = p;
    return r;
  }

  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  void reset() noexcept {
    if (T* p = ptr_) {
      ptr_ = nullptr;
      p->release();
    }
  }

  // Takes over a reference the caller owns.
  void attach(T* p) noexcept {
    reset();
    ptr_ = p;
  }
  // Hands the reference to the caller, who must release it.
  T* detach() noexcept {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

  // For out references: an out reference that still held something would be
  // released by the callee, behind this owner's back.
  T** put() {
    if (ptr_) bug_check("service_ref::put on a reference that is not empty");
    return &ptr_;
  }

  // The out reference as the host's ServiceBase**, converted back into T when
  // the full expression ends.
  class base_out {
   public:
    explicit base_out(service_ref& owner) : owner_(owner) {}
    ~base_out() { owner_.ptr_ = static_cast<T*>(base_); }
    base_out(const base_out&) = delete;
    base_out& operator=(const base_out&) = delete;
    operator ServiceBase**() noexcept { return &base_; }

   private:
    service_ref& owner_;
    ServiceBase* base_ = nullptr;
  };

  base_out put_base() {
    if (ptr_) bug_check("service_ref::put_base on a reference that is not empty");
    return base_out(*this);
  }

 private:
  T* ptr_ = nullptr;
};

}  // namespace corekit
