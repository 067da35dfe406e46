// qox-helper as a build carrying the release key given in QOX_TEST_RELEASE_KEY (43 characters of
// base64url): the tests sign releases with a key they make at run time.
#include <cstdlib>

#include "helper/helper_start.h"

int main() {
  const char* key = std::getenv("QOX_TEST_RELEASE_KEY");
  return qox::helper::helperProgram(key != nullptr ? key : "");
}
