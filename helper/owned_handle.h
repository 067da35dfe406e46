#pragma once

#include <cstdint>
#include <utility>

namespace qox::helper {

// A system handle as a number: a descriptor on Linux, a HANDLE on Windows.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle invalidHandle = -1;

// One owned system handle (a process or a file of a caller), closed with the object.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(NativeHandle handle) : _handle(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept
      : _handle(std::exchange(other._handle, invalidHandle)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other._handle, invalidHandle));
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  NativeHandle get() const { return _handle; }
  bool valid() const { return _handle != invalidHandle; }
  // Closes the handle held (if any) and takes handle in its place.
  void reset(NativeHandle handle = invalidHandle);
  // Gives up the handle without closing it.
  NativeHandle release() { return std::exchange(_handle, invalidHandle); }

 private:
  NativeHandle _handle = invalidHandle;
};

}  // namespace qox::helper
