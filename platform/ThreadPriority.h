#pragma once
// Scheduling priority of the calling thread.

namespace qmx {

// Puts the calling thread one step above normal (nice -1 under Linux's
// time-sharing scheduler), as a receive thread that must not fall behind a
// datagram stream runs. False, and nothing changed, when the system refuses
// (an unprivileged user may only lower priorities).
bool RaiseCurrentThreadPriority();

}  // namespace qmx
