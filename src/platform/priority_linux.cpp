#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/priority.hpp"

namespace tavro::platform {

void LowerThreadPriority() {
  // A thread's nice value is its own on Linux. A failure leaves the thread
  // as it was, which is only slower for the others.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
}

}  // namespace tavro::platform
