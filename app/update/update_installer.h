#pragma once

#include <filesystem>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "app/update/install_result.h"

namespace qox::app {

// The platform's way of installing a verified release file.
class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;

  // Hands the file and the signed release document over; `started` means the app must end.
  virtual QCoro::Task<InstallResult> install(std::filesystem::path file,
                                             nlohmann::ordered_json envelope) = 0;
  // Whether an install may be tried now (a permission granted outside the app).
  virtual bool canInstall() const = 0;
};

}  // namespace qox::app
