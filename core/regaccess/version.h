// Register-map versions: texts such as "24.0.0f91" (dotted) or "123b45" (compact) in a compact,
// comparable form.
#pragma once

#include "core/platform/status.h"
#include "core/platform/types.h"

namespace qoregitools {

class Version {
  public:
    static constexpr u32 kTextSize = 32;
    static constexpr u32 kLongBuildThreshold = 16384;

    constexpr Version() : packed(0), longBuild(0) {}
    constexpr explicit Version(u32 packedValue) : packed(packedValue), longBuild(0) {}
    Version(u32 major, u32 minor, u32 update, u32 phase, u32 build, nQOAPALS100::tStatus& status);
    // A null or empty text is the unspecified version 0.0.0d0.
    Version(const char* text, nQOAPALS100::tStatus& status);

    void set(u32 major, u32 minor, u32 update, u32 phase, u32 build, nQOAPALS100::tStatus& status);
    // Dotted form "%u.%u.%u%c%u" into a buffer of kTextSize bytes.
    void toString(char (&buffer)[kTextSize], nQOAPALS100::tStatus& status) const;
    // -240046 and 0 when the build has no room in the packed form.
    u32 getPacked(nQOAPALS100::tStatus& status) const;
    u32 getLongBuild() const { return longBuild; }
    u32 getPackedRaw() const { return packed; }

    bool operator==(const Version& other) const {
        return packed == other.packed && longBuild == other.longBuild;
    }
    bool operator!=(const Version& other) const { return !(*this == other); }
    bool operator<(const Version& other) const {
        return packed != other.packed ? packed < other.packed : longBuild < other.longBuild;
    }
    bool operator>(const Version& other) const { return other < *this; }

    // Parser steps; each returns at once when the status holds an error.
    static u32 digitValue(char c, nQOAPALS100::tStatus& status);
    static u32 phaseFromLetter(char c, nQOAPALS100::tStatus& status);
    // The phase of a phase letter (d, a, b, f: 0 to 3), -1 for any other character.
    static int phaseOfLetter(char c);
    static char letterFromPhase(u32 phase, nQOAPALS100::tStatus& status);

  private:
    void parse(const char* text, nQOAPALS100::tStatus& status);

    u32 packed;
    u32 longBuild;
};

}  // namespace qoregitools
