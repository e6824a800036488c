#include <windows.h>

#include "platform/priority.hpp"

namespace tavro::platform {

void LowerThreadPriority() {
  // A failure leaves the thread as it was, which is only slower for the
  // others.
  (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace tavro::platform
