/*
 * Holds the out-of-line definition of the account interface's virtual destructor.
 */
#include "app/shell/shell_account.h"

namespace qox::app {

ShellAccount::~ShellAccount() = default;

}  // namespace qox::app
