#pragma once

#include <memory>

namespace qox::testing {

// A shared pointer to an object the test owns: for entries that take shared ownership of what
// a fixture keeps as a member.
template <typename T>
std::shared_ptr<T> unowned(T& object) {
  return std::shared_ptr<T>(std::shared_ptr<T>(), &object);
}

}  // namespace qox::testing
