/*
 * Rethrows the stored exception so that its type selects the text. Handlers are tried from top to
 * bottom, so the specific types stand above std::exception. The pointer must not be null.
 */
#include "app/tunnel/engine_call_message.h"

#include "app/tunnel/state_error.h"
#include "core/engine/engine_error.h"

namespace qox::app {

std::string engineCallMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const StateError& e) {
    return e.message();
  } catch (const core::EngineError& e) {
    return e.engineMessage() ? *e.engineMessage() : e.text();
  } catch (const core::DomainError& e) {
    return e.text();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace qox::app
