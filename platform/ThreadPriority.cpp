#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace qmx {

bool RaiseCurrentThreadPriority() {
#if defined(__linux__)
  // Under Linux a nice value belongs to a thread: PRIO_PROCESS with the
  // thread's id changes that thread only.
  const auto tid = static_cast<id_t>(::gettid());
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) return false;
  return ::setpriority(PRIO_PROCESS, tid, current - 1) == 0;
#else
  return false;
#endif
}

}  // namespace qmx
