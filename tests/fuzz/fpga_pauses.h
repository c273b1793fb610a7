// Pauses a thread of a run now and then just after the first mutex of the driver it lets go in a call. A
// call on a FIFO finds it and checks its caller's hold under the FIFO manager's mutex, lets that go, and
// then acts on the FIFO; a driver whose act did not stay covered by the check would leave a window a few
// instructions wide there, which the scheduler alone seldom opens far enough for another client's calls
// to fit in; a pause there lets them. Only threads that asked for pauses are paused: never a thread of
// the driver's own, nor one that waits for a call without a time-out.
#pragma once

#include <cstdint>

namespace fuzztest {

class MutexPauses {
  public:
    // From now on until it goes: a pause in percent of the calls of the threads that ask, each of up to
    // longestMicroseconds.
    MutexPauses(unsigned percent, unsigned longestMicroseconds);
    ~MutexPauses();
    MutexPauses(const MutexPauses&) = delete;
    MutexPauses& operator=(const MutexPauses&) = delete;

    // The calling thread is paused from now on (seed: its own draws).
    static void pauseThisThread(uint64_t seed);
    // The calling thread begins a call: the first mutex it lets go from now on may pause it.
    static void beginCall();
    // Pauses from now on of up to longestMicroseconds (a run keeps them some calls long, whatever the
    // build's speed).
    static void setLongest(unsigned longestMicroseconds);
    // Pauses taken so far, and their time.
    static uint64_t taken();
    static uint64_t pausedMicroseconds();
};

}  // namespace fuzztest
