/*
 * Converts weight files between text and numbers without depending on the host's locale. The
 * reader loads the whole file and walks it with one position, which moves past a number only when
 * its conversion succeeds. Records start at a '#', so lookups rewind and hop from one to the next,
 * leaving the position where the record's values begin. Failed int and double reads set a damage
 * flag that stays until it is cleared or another file is opened. The writer appends to a single
 * buffer, with non-finite values as words the reader accepts.
 */
#include "engine/weight_file.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rnnkit {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Number conversions must not depend on the host's locale.
locale_t cLocale() {
    // Created on the first call and kept for the life of the process.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

bool WeightFileReader::open(const char* pathName) {
    if (pathName == nullptr) return false;
    std::FILE* file = std::fopen(pathName, "rb");
    if (file == nullptr) return false;
    // Refuse an oversized regular file before reading any of it; the byte count below still
    // bounds what a pipe or device can deliver.
    struct stat status {};
    if (::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<unsigned long long>(status.st_size) > maxFileSize) {
        std::fclose(file);
        return false;
    }
    // Collected in a local string, so a failed open leaves the earlier text, position and damage
    // flag as they were.
    std::string contents;
    char chunk[65536];
    bool ok = true;
    for (;;) {
        std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got > 0) {
            // Tested before appending, so the text held never exceeds the limit; a file of exactly
            // maxFileSize bytes is accepted.
            if (contents.size() + got > maxFileSize) {
                ok = false;
                break;
            }
            contents.append(chunk, got);
        }
        // A short read means the end of the input or an error, and ferror tells which.
        if (got < sizeof chunk) {
            if (std::ferror(file)) ok = false;  // a folder, an I/O error
            break;
        }
    }
    std::fclose(file);
    if (!ok) return false;
    text = std::move(contents);
    position = 0;
    damaged = false;
    return true;
}

void WeightFileReader::skipSpace() {
    while (position < text.size() && isSpace(text[position])) ++position;
}

// The end of the text closes a token just as white space does.
bool WeightFileReader::endsToken(std::size_t at) const { return at >= text.size() || isSpace(text[at]); }

// Returns false so that a failing read can set the flag and report in one statement.
bool WeightFileReader::markDamaged() {
    damaged = true;
    return false;
}

bool WeightFileReader::readTrailingInt(int& value) {
    skipSpace();
    // The next record may follow directly: the value is absent, which is not damage.
    if (position < text.size() && text[position] == '#') return false;
    // At the end of the text, unlike before a '#', the missing value does count as damage.
    return readInt(value);
}

bool WeightFileReader::readInt(int& value) {
    skipSpace();
    // Works on a copy of the position, so a failed read leaves the reader at the start of the
    // token.
    std::size_t p = position;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    std::size_t digitsStart = p;
    long long magnitude = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
        // Stops growing once the value is out of int range, which keeps long digit runs from
        // overflowing. The bound is INT_MAX + 1 so that -2147483648 is still exact; 99999999999
        // ends up as 2147483647.
        if (magnitude <= static_cast<long long>(INT_MAX) + 1) magnitude = magnitude * 10 + (text[p] - '0');
        ++p;
    }
    // The digits must fill the token: "3.5" stops at the point and is rejected as a whole.
    if (p == digitsStart || !endsToken(p)) return markDamaged();
    long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT_MAX) signedValue = INT_MAX;
    if (signedValue < INT_MIN) signedValue = INT_MIN;
    value = static_cast<int>(signedValue);
    position = p;
    return true;
}

// More lenient than readInt: "124abc" yields 124, and a failure does not mark the file damaged.
bool WeightFileReader::readUnsignedShort(std::uint16_t& value) {
    skipSpace();
    std::size_t p = position;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    std::size_t digitsStart = p;
    unsigned long long magnitude = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
        if (magnitude <= ULONG_MAX / 10) magnitude = magnitude * 10 + static_cast<unsigned>(text[p] - '0');
        else magnitude = ULONG_MAX;
        ++p;
    }
    if (p == digitsStart) return false;
    // The C scanner converts as unsigned long and keeps the low 16 bits.
    unsigned long converted = static_cast<unsigned long>(magnitude);
    if (negative) converted = 0UL - converted;
    // Keeps the low 16 bits, so 65537 becomes 1 and -1 becomes 65535.
    value = static_cast<std::uint16_t>(converted);
    position = p;
    return true;
}

bool WeightFileReader::readDouble(double& value) {
    skipSpace();
    if (position >= text.size()) return markDamaged();
    const char* start = text.c_str() + position;
    char* end = nullptr;
    // c_str() ends in a zero byte, which stops the conversion at the end of the text. "nan", "inf"
    // and "-inf", as appendReal writes them, are accepted too.
    double parsed = strtod_l(start, &end, cLocale());
    if (end == start || !endsToken(position + static_cast<std::size_t>(end - start))) return markDamaged();
    value = parsed;
    position += static_cast<std::size_t>(end - start);
    return true;
}

bool WeightFileReader::readWord(std::string& word) {
    skipSpace();
    if (position >= text.size()) return false;
    std::size_t p = position;
    while (p < text.size() && !isSpace(text[p])) ++p;
    word.assign(text, position, p - position);
    position = p;
    return true;
}

bool WeightFileReader::skipPastHash() {
    std::size_t found = text.find('#', position);
    if (found == std::string::npos) {
        // Moves to the end, so the reads that follow fail instead of returning values from an
        // earlier place.
        position = text.size();
        return false;
    }
    position = found + 1;
    return true;
}

bool WeightFileReader::findRecord(const char* className, const char* instanceName) {
    // Starts from the top, so records can be looked up in any order. For "#out FullSynapse 6 ..."
    // a search for "out" stops just before the 6, where Soma::readRecord expects the count.
    rewind();
    std::string word;
    while (skipPastHash()) {
        if (!readWord(word)) return false;
        if (word.size() > maxWordLength || word != instanceName) continue;
        // The first record with this name decides, whatever its class.
        if (!readWord(word)) return false;
        return word.size() <= maxWordLength && word == className;
    }
    return false;
}

std::uint16_t WeightFileReader::readVersion() {
    // Leaves the position wherever the search ended, so a record must be looked up again before it
    // is read.
    rewind();
    std::string word;
    while (skipPastHash()) {
        if (!readWord(word)) return 100;
        if (word.size() <= maxWordLength && word == "VXWeightFileVersion") {
            std::uint16_t version = 100;
            // A version word without a number after it counts as 100, like a file without that
            // word.
            return readUnsignedShort(version) ? version : 100;
        }
    }
    return 100;
}

namespace {

// Appends value as "%<width>.<precision>e" with at least three exponent digits, without a
// temporary string per value (a file holds tens of thousands of them).
void appendReal(std::string& out, double value, int width, int precision) {
    char body[64];
    std::size_t length = 0;
    if (std::isnan(value)) {
        std::memcpy(body, "nan", length = 3);
    } else if (std::isinf(value)) {
        length = value < 0 ? 4 : 3;
        std::memcpy(body, value < 0 ? "-inf" : "inf", length);
    } else {
        // to_chars ignores the locale and writes no terminating zero, so the length comes from the
        // returned pointer.
        auto result = std::to_chars(body, body + sizeof body, value, std::chars_format::scientific, precision);
        length = static_cast<std::size_t>(result.ptr - body);
        // to_chars writes at least two exponent digits; the file format wants three.
        const char* e = static_cast<const char*>(std::memchr(body, 'e', length));
        if (e != nullptr) {
            // Skips the 'e' and the sign, which to_chars writes for positive exponents too.
            std::size_t digitsAt = static_cast<std::size_t>(e - body) + 2;
            std::size_t digits = length - digitsAt;
            if (digits < 3) {
                std::size_t pad = 3 - digits;
                // The two ranges can overlap, hence memmove. In "1.5e+07" the 07 moves one place
                // right and a zero fills the gap, giving "1.5e+007".
                std::memmove(body + digitsAt + pad, body + digitsAt, digits);
                std::memset(body + digitsAt, '0', pad);
                length += pad;
            }
        }
    }
    // Pads on the left and never cuts: 1.5 with width 10 and precision 1 gives "1.5e+000" after
    // two spaces.
    if (static_cast<int>(length) < width) out.append(static_cast<std::size_t>(width) - length, ' ');
    out.append(body, length);
}

}  // namespace

std::string formatReal(double value, int width, int precision) {
    std::string text;
    appendReal(text, value, width, precision);
    return text;
}

void WeightFileWriter::integer(int value) {
    // The longest int, -2147483648, takes 11 characters.
    char digits[16];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    buffer.append(digits, result.ptr);
}

// 16 decimals make 17 significant digits, enough to read back the same double. A finite value
// takes at least 23 characters, so the width of 22 pads just "nan", "inf" and "-inf".
void WeightFileWriter::real(double value) { appendReal(buffer, value, 22, 16); }

// One digit fewer than real(), so a double read back may differ in its last bits.
void WeightFileWriter::normalizationReal(double value) { appendReal(buffer, value, 21, 15); }

}  // namespace rnnkit
