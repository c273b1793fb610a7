/*
 * Turns version texts in the dotted form ("24.0.0f91") or the compact form ("123b45") into the
 * packed word that Version compares, and turns that word back into dotted text. parse chooses the
 * form by whether any dot appears in the text. It reads the fields with small helpers that move a
 * cursor and stop at once on an earlier error, then hands the five numbers to set. set checks
 * their ranges and packs them into one word, and a build too large for the 14 low bits goes to
 * longBuild with those bits left zero.
 */
#include "core/regaccess/version.h"

#include "core/platform/rtl.h"
#include "core/regaccess/regaccess_codes.h"

namespace qoregitools {

using nQOAPALS100::tStatus;

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal number at the cursor; the cursor moves past every digit. A number that does not fit in
// 32 bits is out of range rather than silently wrapped.
u32 parseNumber(const char*& cursor, tStatus& status) {
    if (status.isFatal()) return 0;
    if (!isDigit(*cursor)) {
        QO_SET_STATUS(status, kStatusMalformedVersion);
        return 0;
    }
    u64 value = 0;
    bool overflow = false;
    for (; isDigit(*cursor); ++cursor) {
        value = value * 10 + static_cast<u64>(*cursor - '0');
        // Clamping keeps value * 10 + 9 inside 64 bits however many digits follow, so a long run
        // of digits ends as out of range instead of wrapping. For example, 4294967296 sets the
        // flag on its last digit.
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;
        }
    }
    if (overflow) {
        QO_SET_STATUS(status, kStatusVersionOutOfRange);
        return 0;
    }
    return static_cast<u32>(value);
}

void expectDot(const char*& cursor, tStatus& status) {
    if (status.isFatal()) return;
    if (*cursor != '.') {
        QO_SET_STATUS(status, kStatusMalformedVersion);
        return;
    }
    ++cursor;
}

void expectEnd(const char* cursor, tStatus& status) {
    if (status.isFatal()) return;
    if (*cursor != '\0') QO_SET_STATUS(status, kStatusMalformedVersion);
}

}  // namespace

Version::Version(u32 major, u32 minor, u32 update, u32 phase, u32 build, tStatus& status) : Version() {
    set(major, minor, update, phase, build, status);
}

Version::Version(const char* text, tStatus& status) : Version() {
    parse(text, status);
}

void Version::set(u32 major, u32 minor, u32 update, u32 phase, u32 build, tStatus& status) {
    if (status.isFatal()) return;
    // These limits match the field widths packed below: 8 bits of major, 4 of minor, 4 of update
    // and 2 of phase.
    if (major > 255 || minor > 15 || update > 15 || phase > 3) {
        QO_SET_STATUS(status, kStatusVersionOutOfRange);
        return;
    }
    // From the top, major takes bits 31-24, minor 23-20, update 19-16, phase 15-14 and build 13-0.
    // For 24.0.0f91 that is 0x18000000 | 0xC000 | 91 = 0x1800C05B, so ordering the packed words
    // orders versions by major first.
    const u32 head = major << 24 | minor << 20 | update << 16 | phase << 14;
    // A build of 16384 or more cannot share the word. The word then keeps only the head, and the
    // build goes to longBuild, which toString and getPacked test for nonzero.
    if (build < kLongBuildThreshold) {
        packed = head | build;
    } else {
        longBuild = build;
        packed = head;
    }
}

u32 Version::digitValue(char c, tStatus& status) {
    if (status.isFatal()) return 0;
    if (!isDigit(c)) {
        QO_SET_STATUS(status, kStatusMalformedVersion);
        return 0;
    }
    return static_cast<u32>(c - '0');
}

int Version::phaseOfLetter(char c) {
    switch (c) {
        case 'd':
            return 0;
        case 'a':
            return 1;
        case 'b':
            return 2;
        case 'f':
            return 3;
        default:
            return -1;
    }
}

u32 Version::phaseFromLetter(char c, tStatus& status) {
    if (status.isFatal()) return 0;
    const int phase = phaseOfLetter(c);
    if (phase < 0) {
        QO_SET_STATUS(status, kStatusMalformedVersion);
        return 0;
    }
    return static_cast<u32>(phase);
}

char Version::letterFromPhase(u32 phase, tStatus& status) {
    if (status.isFatal()) return '\0';
    switch (phase) {
        case 0:
            return 'd';
        case 1:
            return 'a';
        case 2:
            return 'b';
        case 3:
            return 'f';
        default:
            QO_SET_STATUS(status, kStatusMalformedVersion);
            return '\0';
    }
}

void Version::parse(const char* text, tStatus& status) {
    // Returning here leaves packed and longBuild as the delegated default constructor set them.
    if (status.isFatal() || text == nullptr || *text == '\0') return;
    u32 major = 0, minor = 0, update = 0, phase = 0, build = 0;
    bool dotted = false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '.') {
            dotted = true;
            break;
        }
    }
    const char* cursor = text;
    if (dotted) {
        major = parseNumber(cursor, status);
        expectDot(cursor, status);
        minor = parseNumber(cursor, status);
        expectDot(cursor, status);
        update = parseNumber(cursor, status);
        // The phase letter follows the update digits with no separator. The cursor moves past it
        // only when it is d, a, b or f, so the build number is read from the next character.
        if (status.isNotFatal()) {
            phase = phaseFromLetter(*cursor, status);
            if (status.isNotFatal()) ++cursor;
        }
        build = parseNumber(cursor, status);
    } else {
        // The compact form needs one digit each for major, minor and update, then the phase
        // letter, then at least one build digit. "123b45" gives 1, 2, 3, phase 2 (b) and build 45,
        // while "123b" is too short.
        if (qort::strlen(text) <= 4) {
            QO_SET_STATUS(status, kStatusMalformedVersion);
            return;
        }
        major = digitValue(text[0], status);
        minor = digitValue(text[1], status);
        update = digitValue(text[2], status);
        phase = phaseFromLetter(text[3], status);
        cursor = text + 4;
        build = parseNumber(cursor, status);
    }
    // Any character left after the build, as in "1.2.3f4x", makes the whole text malformed before
    // set runs.
    expectEnd(cursor, status);
    set(major, minor, update, phase, build, status);
}

void Version::toString(char (&buffer)[kTextSize], tStatus& status) const {
    if (status.isFatal()) return;
    const char letter = letterFromPhase((packed >> 14) & 3u, status);
    if (status.isFatal()) return;
    // Reverses the packing done by set, taking the build from longBuild when set stored it there.
    const u32 build = longBuild != 0 ? longBuild : (packed & 0x3FFFu);
    qort::snprintf(buffer, kTextSize, "%u.%u.%u%c%u", packed >> 24, (packed >> 20) & 0xFu,
                   (packed >> 16) & 0xFu, letter, build);
}

u32 Version::getPacked(tStatus& status) const {
    if (status.isFatal()) return 0;
    if (longBuild != 0) {
        QO_SET_STATUS(status, kStatusVersionNotPackable);
        return 0;
    }
    return packed;
}

}  // namespace qoregitools
