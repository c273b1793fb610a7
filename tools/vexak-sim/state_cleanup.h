// A temporary state folder goes when the program is stopped by SIGINT, SIGTERM or SIGHUP, as it goes
// at a normal end; a state folder the user named is left as it is.
#pragma once

#include <string>

namespace statecleanup {

// Holds the three signals back until removeOnSignal() or the end of the object's life, so that one that
// comes while the temporary folder is being made is taken once the folder is known.
class HoldSignals {
  public:
    HoldSignals();
    ~HoldSignals();
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;
};

// From now on the three signals remove folder and its files, then stop the program as they would have;
// a signal the program was started to ignore stays ignored.
void removeOnSignal(const std::string& folder);

}  // namespace statecleanup
