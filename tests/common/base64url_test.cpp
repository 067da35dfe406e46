#include <gtest/gtest.h>

#include "common/base64url.h"

namespace qox::common {
namespace {

struct Base64Case {
  std::string plain;
  std::string encoded;
};

// RFC 4648 section 10, without padding, plus the two characters that differ from base64.
const Base64Case kRfc4648Cases[] = {
    {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
    {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
};

TEST(Base64UrlTest, EncodesAndDecodesTheRfcVectors) {
  for (const auto& c : kRfc4648Cases) {
    EXPECT_EQ(base64UrlEncode(asBytes(c.plain)), c.encoded);
    const auto decoded = base64UrlDecode(c.encoded);
    ASSERT_TRUE(decoded) << c.encoded;
    EXPECT_EQ(toString(*decoded), c.plain);
  }
}

TEST(Base64UrlTest, ToleratesTrailingPaddingAndRefusesBrokenText) {
  EXPECT_EQ(toString(*base64UrlDecode("Zm8=")), "fo");
  EXPECT_EQ(toString(*base64UrlDecode("Zg==")), "f");
  // 4n+1 characters, base64's own "+" and "/", padding inside, too much or misplaced padding.
  const char* broken[] = {"Z", "Zm9vY", "Zm+v", "Zm/v", "Z=g=", "Zg===", "Zg="};
  for (const char* text : broken) EXPECT_FALSE(base64UrlDecode(text)) << text;
}

}  // namespace
}  // namespace qox::common
