#pragma once

#include <cstddef>
#include <string_view>

namespace qox::helper {

// The refusals of one connection in the helper log: the first as "%s refused: %v", later ones
// only counted, and the count logged once when the log ends (with its connection), so a
// client repeating refused requests adds two lines at most.
class RefusalLog {
 public:
  RefusalLog() = default;
  RefusalLog(const RefusalLog&) = delete;
  RefusalLog& operator=(const RefusalLog&) = delete;
  ~RefusalLog();

  void refused(std::string_view op, std::string_view reason);

 private:
  bool _logged = false;
  std::size_t _more = 0;
};

}  // namespace qox::helper
