#pragma once

namespace qox::app {

// A process-wide platform service that tests may replace (the announcer, the clipboard): the
// service's current() answers the installed instance when there is one, else the platform's.
template <typename Service>
class ProcessSeam {
 public:
  static Service* installed() { return slot(); }

  // Puts the instance in place for as long as the guard lives; guards nest.
  class Override {
   public:
    explicit Override(Service& instance) : _previous(slot()) { slot() = &instance; }
    ~Override() { slot() = _previous; }
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

   private:
    Service* _previous;
  };

 private:
  static Service*& slot() {
    static Service* instance = nullptr;
    return instance;
  }
};

}  // namespace qox::app
