// An array whose storage always holds exactly its elements: no growth
// reserve, so adding one element costs one reallocation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "corekit/exceptions.h"

namespace corekit {

template <class T>
class array {
  static_assert(alignof(T) <= alignof(std::max_align_t), "array storage comes from malloc");
  // Trivially copyable elements live in a block the heap may extend in place.
  static constexpr bool kRelocatable = std::is_trivially_copyable_v<T>;

 public:
  array() noexcept = default;
  explicit array(size_t n) { resize(n); }
  array(const array& other) { append(other); }
  array(array&& other) noexcept : data_(other.data_), count_(other.count_) {
    other.data_ = nullptr;
    other.count_ = 0;
  }
  array& operator=(const array& other) {
    if (this != &other) {
      array copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  array& operator=(array&& other) noexcept {
    if (this != &other) {
      destroy_all();
      data_ = other.data_;
      count_ = other.count_;
      other.data_ = nullptr;
      other.count_ = 0;
    }
    return *this;
  }
  ~array() { destroy_all(); }

  size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  T& operator[](size_t i) noexcept { return data_[i]; }
  const T& operator[](size_t i) const noexcept { return data_[i]; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + count_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + count_; }

  // New elements are value-initialised.
  void resize(size_t n) {
    if (n < count_) {
      shrink_to(n);
    } else if (n > count_) {
      grow(n, [this, n](T* block) {
        size_t i = count_;
        try {
          for (; i < n; ++i) ::new (static_cast<void*>(block + i)) T();
        } catch (...) {
          std::destroy(block + count_, block + i);
          throw;
        }
      });
    }
  }

  // The value is taken before the storage moves, so it may be one of ours.
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if constexpr (kRelocatable) {
      T value(std::forward<Args>(args)...);
      grow(count_ + 1, [&](T* block) { ::new (static_cast<void*>(block + count_)) T(std::move(value)); });
    } else {
      grow(count_ + 1, [&](T* block) { ::new (static_cast<void*>(block + count_)) T(std::forward<Args>(args)...); });
    }
    return data_[count_ - 1];
  }

  void append(const array& other) {
    if (&other == this) {
      // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): appending reallocates `other`'s storage
      array copy(other);
      append(copy);
      return;
    }
    if (other.count_ == 0) return;
    if (other.count_ > SIZE_MAX - count_) throw std::bad_alloc();
    grow(count_ + other.count_, [&](T* block) { std::uninitialized_copy(other.begin(), other.end(), block + count_); });
  }

  void remove_at(size_t index) {
    if (index >= count_) throw exception_invalid_params();
    for (size_t i = index + 1; i < count_; ++i) data_[i - 1] = std::move(data_[i]);
    shrink_to(count_ - 1);
  }

  void clear() noexcept { destroy_all(); }

 private:
  // The elements' block is this type's own: malloc and realloc, so that
  // relocatable elements grow in place and a refusal is an exception.
  // NOLINTBEGIN(cppcoreguidelines-no-malloc)
  static T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* p = std::malloc(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }

  // Moves count elements from one block into an uninitialised one.
  static void relocate(T* from, size_t count, T* to) noexcept {
    static_assert(std::is_nothrow_move_constructible_v<T>, "array elements need a non-throwing move");
    for (size_t i = 0; i < count; ++i) {
      ::new (static_cast<void*>(to + i)) T(std::move(from[i]));
      from[i].~T();
    }
  }

  // Resizes the block to n > count_ elements; fill constructs elements
  // count_ .. n - 1 in the new block before the old ones move, so a failure
  // leaves the array as it was.
  template <class Fill>
  void grow(size_t n, Fill&& fill) {
    if constexpr (kRelocatable) {
      if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
      void* p = std::realloc(data_, n * sizeof(T));
      if (!p) throw std::bad_alloc();
      data_ = static_cast<T*>(p);
      fill(data_);
      count_ = n;
    } else {
      T* block = allocate(n);
      try {
        fill(block);
      } catch (...) {
        std::free(block);
        throw;
      }
      relocate(data_, count_, block);
      std::free(data_);
      data_ = block;
      count_ = n;
    }
  }

  void shrink_to(size_t n) {
    if (n == 0) {
      destroy_all();
      return;
    }
    if constexpr (kRelocatable) {
      // Shrinking in place cannot fail in practice; a refused one keeps the larger block.
      if (void* p = std::realloc(data_, n * sizeof(T))) data_ = static_cast<T*>(p);
      count_ = n;
    } else {
      T* block = allocate(n);
      std::destroy(data_ + n, data_ + count_);
      relocate(data_, n, block);
      std::free(data_);
      data_ = block;
      count_ = n;
    }
  }

  void destroy_all() noexcept {
    std::destroy(data_, data_ + count_);
    std::free(data_);
    data_ = nullptr;
    count_ = 0;
  }
  // NOLINTEND(cppcoreguidelines-no-malloc)

  T* data_ = nullptr;
  size_t count_ = 0;
};

}  // namespace corekit
