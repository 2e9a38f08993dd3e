#pragma once

#include <sys/types.h>

namespace tavimbo {

// Asks that thread tid of this process run in real time (SCHED_FIFO at
// priority): from the scheduler directly, where RLIMIT_RTPRIO (or root)
// allows it, else from rtkit over the system bus, as desktop sound
// programs ask. The first refusal of a run is said once on standard error,
// with what the user can do about it; the thread then keeps its normal
// priority. A thread already in real time is left as it is. Any thread;
// the rtkit call waits for its answer (up to a second), so never call it
// on a thread that must not block.
bool makeThreadRealTime(pid_t tid, int priority);

// The calling thread's id, as makeThreadRealTime takes it.
pid_t currentThreadId();

// Whether a refusal has been said this run (for tests).
bool realTimeRefusalWasReported();

}  // namespace tavimbo
