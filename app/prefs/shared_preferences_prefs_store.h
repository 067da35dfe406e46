#pragma once

#include <memory>

#include "app/prefs/plain_key_value_file.h"
#include "app/prefs/plain_preferences.h"
#include "app/prefs/prefs_store.h"

namespace qox::app {

// The preferences as one text under "qox.prefs.v1" in the user's plain preferences file. The
// file work runs on the store's own worker thread, one call after the other in call order,
// and the caller resumes on the UI thread. The store must outlive the calls it started.
class SharedPreferencesPrefsStore final : public PrefsStore {
 public:
  static constexpr const char* kKey = "qox.prefs.v1";

  explicit SharedPreferencesPrefsStore(std::shared_ptr<PlainKeyValueFile> file);

  QCoro::Task<std::optional<QString>> read() override;
  QCoro::Task<> write(QString text) override;

 private:
  PlainPreferences _preferences;
};

}  // namespace qox::app
