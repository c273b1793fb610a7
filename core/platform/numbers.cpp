/*
 * Converts unsigned numbers to and from text in bases 2 to 36, and splits command text into words.
 * The writers fill caller buffers and return the NUL position, so unsignedToBasedString can chain
 * its base prefix and digits. The parsers share accumulate, which moves the caller's pointer past
 * the digits it read. countArguments and splitArguments share nextWord, so the first can size the
 * array the second fills.
 */
#include "core/platform/numbers.h"

namespace qort {

namespace {

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

u64 usableBase(u64 base) {
    // Example: usableBase(1) and usableBase(40) both give 10, so value % base never divides by
    // zero and value /= base shrinks the value until it reaches 0.
    return base < 2 || base > 36 ? 10 : base;
}

bool isWhiteSpace(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

const char* skipWhiteSpace(const char* text) {
    while (isWhiteSpace(*text)) ++text;
    return text;
}

bool hasHexPrefix(const char* text) {
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Value of c as a digit: 0-9, and a-f/A-F when hexLetters; -1 otherwise.
int digitValue(char c, bool hexLetters) {
    if (c >= '0' && c <= '9') return c - '0';
    if (hexLetters && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (hexLetters && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

u64 accumulate(const char*& text, u64 base) {
    u64 value = 0;
    // text is taken by reference so that callers see where the digits ended; "1A!" in base 16
    // gives 1*16+10 = 26 and leaves text at '!'.
    for (int digit; (digit = digitValue(*text, base == 16)) >= 0; ++text) {
        value = value * base + static_cast<u64>(digit);
    }
    return value;
}

}  // namespace

char* unsignedToString(char* buffer, u64 value, u64 base) {
    base = usableBase(base);
    char reversed[64];
    u64 count = 0;
    do {
        reversed[count++] = kDigits[value % base];
        value /= base;
    } while (value != 0);
    // The loop produced the least significant digit first; 6 in base 2 gives reversed "011",
    // copied out as "110".
    for (u64 i = 0; i < count; ++i) buffer[i] = reversed[count - 1 - i];
    buffer[count] = '\0';
    return buffer + count;
}

char* unsignedToStringWidth(char* buffer, u64 value, u64 width, u64 base) {
    base = usableBase(base);
    // Fills from the right, so 0x1FF with width 2 in base 16 writes "FF" and its leading 1 is
    // lost.
    for (u64 i = width; i-- > 0;) {
        buffer[i] = kDigits[value % base];
        value /= base;
    }
    buffer[width] = '\0';
    return buffer + width;
}

char* unsignedToBasedString(char* buffer, u64 value, u64 base) {
    base = usableBase(base);
    char* position = buffer;
    if (base == 16) {
        *position++ = '0';
        *position++ = 'x';
    } else if (base != 10) {
        // Writes the base itself in decimal, so value 5 in base 2 becomes "2#101".
        position = unsignedToString(position, base, 10);
        *position++ = '#';
    }
    return unsignedToString(position, value, base);
}

i64 parseBasedUnsigned(const char* text) {
    if (text == nullptr) return 0;
    text = skipWhiteSpace(text);
    if (hasHexPrefix(text)) {
        text += 2;
        return static_cast<i64>(accumulate(text, 16));
    }
    const u64 number = accumulate(text, 10);
    if (*text != '#') return static_cast<i64>(number);
    ++text;
    // For "2#101", number is 2 and the digits after '#' accumulate to 1, 2, then 5.
    return static_cast<i64>(accumulate(text, number));
}

u64 parseUnsigned(const char* text, u64 base) {
    if (text == nullptr) return 0;
    text = skipWhiteSpace(text);
    if (hasHexPrefix(text)) text += 2;
    return accumulate(text, base);
}

char* copyStringTail(char* destination, const char* source, u64 width) {
    if (destination == nullptr) return nullptr;
    u64 length = 0;
    if (source != nullptr) {
        while (source[length] != '\0') ++length;
    }
    // "abcdef" with width 4 starts at 'c' and copies "cdef"; "ab" copies its two bytes.
    const char* start = length > width ? source + (length - width) : source;
    const u64 copied = length > width ? width : length;
    u64 i = 0;
    for (; i < copied; ++i) destination[i] = start[i];
    // Runs through index width inclusive, so the padding also writes the closing NUL.
    for (; i <= width; ++i) destination[i] = '\0';
    return destination + width;
}

namespace {

// Finds the next word at or after text. Returns false at the end of the text; otherwise sets the
// word's first byte and the byte that ends it (the NUL at the end of the text, white space or the
// closing quote). An unterminated quote ends the text after its word.
bool nextWord(const char* text, const char*& wordStart, const char*& wordEnd) {
    text = skipWhiteSpace(text);
    if (*text == '\0') return false;
    if (*text == '"') {
        wordStart = ++text;
        while (*text != '\0' && *text != '"') ++text;
    } else {
        wordStart = text;
        while (*text != '\0' && !isWhiteSpace(*text)) ++text;
    }
    wordEnd = text;
    return true;
}

}  // namespace

u64 countArguments(const char* text) {
    if (text == nullptr) return 0;
    u64 count = 0;
    const char* start;
    const char* end;
    while (nextWord(text, start, end)) {
        ++count;
        // At the text's NUL, stepping past end would read beyond the text. Otherwise end is the
        // closing quote or a white-space byte, and end + 1 skips it.
        if (*end == '\0') break;
        text = end + 1;
    }
    return count;
}

void splitArguments(const void* context, char* text, char** arguments) {
    if (context == nullptr || text == nullptr || arguments == nullptr) return;
    u64 count = 0;
    const char* start;
    const char* end;
    while (nextWord(text, start, end)) {
        arguments[count++] = const_cast<char*>(start);
        char* terminator = const_cast<char*>(end);
        // The last word already ends at the text's NUL, so nothing is written and the loop stops.
        if (*terminator == '\0') break;
        *terminator = '\0';
        text = terminator + 1;
    }
}

}  // namespace qort
