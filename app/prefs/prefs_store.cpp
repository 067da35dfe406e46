/*
 * Gives the abstract store's virtual destructor its single out-of-line definition.
 */
#include "app/prefs/prefs_store.h"

namespace qox::app {

PrefsStore::~PrefsStore() = default;

}  // namespace qox::app
