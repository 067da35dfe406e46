#include "core/catalog/strict_json.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qox::core {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kUnpairedSurrogate = "an unpaired surrogate escape";
constexpr const char* kTooDeep = "nested too deep";
constexpr const char* kNotJson = "the document is not valid JSON";
constexpr const char* kNotObject = "the document is not an object";
constexpr const char* kNotInteger = "number is not an integer";
constexpr const char* kOutOfRange = "number is outside the safe range";
constexpr const char* kDuplicateKey = "duplicate key in an object";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of four hexadecimal digits at `at`, or -1 when one of them is not a digit.
int hex4(std::string_view text, std::size_t at) {
  int value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = hexValue(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

void rejectDeepNesting(std::string_view text, int maxDepth, CatalogRefusal reason) {
  int depth = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < n && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '{' || c == '[') {
      if (++depth > maxDepth) throw CatalogRefused(reason, kTooDeep);
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
}

// Builds the document while noting, in document order, the first number or depth problem and
// the first repeated key; the caller raises them in the order of the checks.
class StrictSax {
 public:
  StrictSax(int maxDepth, std::int64_t maxInteger, CatalogRefusal reason)
      : _maxDepth(maxDepth), _maxInteger(maxInteger), _reason(reason) {}

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool v) { return add(Json(v)); }
  bool number_integer(Json::number_integer_t v) {
    if (v > _maxInteger || v < -_maxInteger) noteWalk(CatalogRefusal::number, kOutOfRange);
    return add(Json(v));
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    if (v > static_cast<Json::number_unsigned_t>(_maxInteger)) {
      noteWalk(CatalogRefusal::number, kOutOfRange);
      return add(Json(nullptr));
    }
    return add(Json(static_cast<Json::number_integer_t>(v)));
  }
  bool number_float(Json::number_float_t, const Json::string_t&) {
    // A fraction, an exponent, or an integer literal too long for 64 bits.
    noteWalk(CatalogRefusal::number, kNotInteger);
    return add(Json(nullptr));
  }
  bool string(Json::string_t& v) { return add(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    Frame& frame = _stack.back();
    if (frame.hasKey(k)) {
      _duplicate = true;
      frame.skipNext = true;
    } else {
      frame.rememberKey(k);
      frame.skipNext = false;
    }
    _pendingKey = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    _syntaxError = true;
    return false;
  }

  bool syntaxError() const { return _syntaxError; }
  const std::optional<CatalogRefused>& walkProblem() const { return _walk; }
  bool duplicate() const { return _duplicate; }
  Json take() { return std::move(_root); }

 private:
  struct Frame {
    Json* container;
    bool skipNext = false;
    std::unique_ptr<std::unordered_set<std::string>> index;  // made for larger objects only

    bool hasKey(const std::string& k) const {
      if (index) return index->count(k) != 0;
      for (const auto& member : container->get_ref<const Json::object_t&>()) {
        if (member.first == k) return true;
      }
      return false;
    }
    void rememberKey(const std::string& k) {
      auto& members = container->get_ref<Json::object_t&>();
      if (!index && members.size() >= 16) {
        index = std::make_unique<std::unordered_set<std::string>>();
        for (const auto& member : members) index->insert(member.first);
      }
      if (index) index->insert(k);
    }
  };

  void noteWalk(CatalogRefusal reason, const char* message) {
    if (!_walk) _walk.emplace(reason, message);
  }

  // Places a finished value into the open container (or as the root). Members after a repeated
  // key are dropped: the document is refused anyway.
  Json* add(Json value) {
    if (_stack.empty()) {
      _root = std::move(value);
      return &_root;
    }
    Frame& frame = _stack.back();
    if (frame.container->is_array()) {
      auto& items = frame.container->get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    if (frame.skipNext) {
      // Each dropped value keeps its own slot: it may be a container still being filled
      // (and may hold repeated keys of its own) while later values are dropped.
      frame.skipNext = false;
      _discarded.push_back(std::make_unique<Json>(std::move(value)));
      return _discarded.back().get();
    }
    // The key is known to be new: append without the map's own linear search.
    auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(
        frame.container->get_ref<Json::object_t&>());
    members.emplace_back(std::move(_pendingKey), std::move(value));
    return &members.back().second;
  }

  bool open(Json empty) {
    if (static_cast<int>(_stack.size()) + 1 > _maxDepth) noteWalk(_reason, kTooDeep);
    Json* slot = add(std::move(empty));
    _stack.push_back(Frame{slot, false, nullptr});
    return true;
  }

  bool close() {
    _stack.pop_back();
    return true;
  }

  int _maxDepth;
  std::int64_t _maxInteger;
  CatalogRefusal _reason;
  Json _root;
  std::vector<std::unique_ptr<Json>> _discarded;
  std::string _pendingKey;
  std::vector<Frame> _stack;
  std::optional<CatalogRefused> _walk;
  bool _duplicate = false;
  bool _syntaxError = false;
};

}  // namespace

void rejectLoneSurrogates(std::string_view text, CatalogRefusal reason) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (text[i] != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= n) return;
    if (text[i + 1] != 'u') {
      i += 2;  // any other escape, an escaped backslash among them
      continue;
    }
    if (i + 6 > n) return;  // too short to be an escape: the parser refuses the text
    const int value = hex4(text, i + 2);
    if (value < 0) {
      i += 2;
      continue;
    }
    if (value >= 0xDC00 && value <= 0xDFFF) throw CatalogRefused(reason, kUnpairedSurrogate);
    if (value >= 0xD800 && value <= 0xDBFF) {
      if (i + 12 > n || text[i + 6] != '\\' || text[i + 7] != 'u') {
        throw CatalogRefused(reason, kUnpairedSurrogate);
      }
      const int low = hex4(text, i + 8);
      if (low < 0xDC00 || low > 0xDFFF) throw CatalogRefused(reason, kUnpairedSurrogate);
      i += 12;
      continue;
    }
    i += 6;
  }
}

nlohmann::ordered_json decodeStrictObject(std::string_view text, int maxDepth,
                                          std::int64_t maxInteger, CatalogRefusal reason) {
  rejectLoneSurrogates(text, reason);
  rejectDeepNesting(text, maxDepth, reason);

  // The JSON grammar has no byte-order mark; the library would skip one silently.
  if (text.starts_with("\xEF\xBB\xBF")) throw CatalogRefused(reason, kNotJson);

  StrictSax sax(maxDepth, maxInteger, reason);
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &sax,
                                      nlohmann::detail::input_format_t::json, true, false);
  if (!parsed || sax.syntaxError()) throw CatalogRefused(reason, kNotJson);

  Json root = sax.take();
  if (!root.is_object()) throw CatalogRefused(reason, kNotObject);
  if (sax.walkProblem()) throw *sax.walkProblem();
  if (sax.duplicate()) throw CatalogRefused(reason, kDuplicateKey);
  return root;
}

}  // namespace qox::core
