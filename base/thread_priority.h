// Lowers the calling thread's scheduling priority below the process's
// normal one. The analysis workers call it: several instances on one machine
// start two workers each, and a late mask is better than a late frame in the
// host's render or decoder threads, which run at normal priority.
#pragma once

namespace fx {

// Linux: the thread's own nice value raised by kWorkerNiceIncrease (each
// thread has one there); Windows: THREAD_PRIORITY_BELOW_NORMAL. Returns
// false where the platform refused or has no such control; the thread then
// simply runs at the priority it had.
bool lowerCurrentThreadPriority();

constexpr int kWorkerNiceIncrease = 5;

}  // namespace fx
