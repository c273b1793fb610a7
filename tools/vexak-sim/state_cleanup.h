// A temporary state folder goes with the program however it ends, as long as the ending can be caught:
// a normal end, or a signal whose default action ends a program (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGABRT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR,
// SIGSTKFLT and the real-time signals), but a fault's own (SIGSEGV and its kind). A state folder the
// user named is left as it is. A file grown past the file-size limit (RLIMIT_FSIZE) does not end the program:
// the write or reservation that met the limit fails with EFBIG, and is refused like a full disk.
#pragma once

#include <string>
#include <vector>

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

// What a run makes for a state folder the user gave is named on standard error by a signal that stops the
// run before the run named it itself, in the run's own words: the folders on the way that were missing
// (those there when the signal comes: they are made outermost first) and each medium named in the folder.
// The texts are the folder's and each missing folder's as the messages show them (cut when long).
// Called while the signals are held, before the folder is opened.
void nameWhatIsMade(const std::string& folder, const std::string& folderShown, const std::vector<std::string>& missing,
                    const std::vector<std::string>& missingShown);
// A medium is about to take its name in the folder; and has taken it (called while the signals are held).
void mediumNaming(const std::string& name);
void mediumNamed(const std::string& name);
// What was made has been said (or there was nothing to say): a signal names nothing from now on.
void whatWasMadeSaid();

}  // namespace statecleanup
