// A temporary state folder goes with the program however it ends, as long as the ending can be caught:
// a normal end, or a signal whose default action ends a program (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGABRT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR,
// SIGSTKFLT and the real-time signals), but a fault's own (SIGSEGV and its kind). A state folder the
// user named is left as it is. A file grown past the file-size limit (RLIMIT_FSIZE) does not end the program:
// the write or reservation that met the limit fails with EFBIG, and is refused like a full disk.
#pragma once

#include <string>

namespace statecleanup {

// Holds the signals back until the end of the object's life, so that one that comes while the temporary
// folder is being made is taken once the folder is known.
class HoldSignals {
  public:
    HoldSignals();
    ~HoldSignals();
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;
};

// Takes the signals from now on: each removes the temporary folder, when there is one, then stops the
// program as it would have; a signal the program was started to ignore stays ignored. Called once, at
// the start, before any file is written.
void catchEndings();

// From now on the signals remove folder and its files (called while the signals are held).
void removeOnSignal(const std::string& folder);

// The folder is gone (the program removed it itself): the signals no longer remove it.
void forget();

}  // namespace statecleanup
