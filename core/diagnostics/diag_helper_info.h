#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace qox::core {

// What the privileged helper said about itself, in a problem report.
struct DiagHelperInfo {
  bool running = false;
  std::int64_t pid = 0;  // 0 when the helper named no process
  std::optional<QString> build;

  // {"running", "pid", "build"}, the build as null when unknown.
  nlohmann::ordered_json toJson() const;

  bool operator==(const DiagHelperInfo&) const = default;
};

}  // namespace qox::core
