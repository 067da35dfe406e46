#pragma once

namespace qox::testing {

// A listener on 127.0.0.1:PORT that the test holds, as another program would; a port somebody
// else holds already is just as taken.
class HeldPort {
 public:
  static constexpr int kSharedPort = 9090;

  explicit HeldPort(int port);
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  ~HeldPort();

  // Whether nobody else can listen there now: this test listens, or another program does.
  bool taken() const { return _taken; }
  // Whether this test is the one listening (another program may let go of the port at any time).
  bool ours() const { return _fd >= 0; }

 private:
  int _fd = -1;
  bool _taken = false;
};

}  // namespace qox::testing
