/*
 * Makes AttachParentConsole do nothing, for systems whose standard streams need no attaching.
 */
#include "platform/console.hpp"

namespace tavro::platform {

void AttachParentConsole() {}

}  // namespace tavro::platform
