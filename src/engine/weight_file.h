#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace rnnkit {

// Reads a weight file held in memory with the semantics of the C scanner: "%d", "%lf",
// "%hu" and "%s" skip white space first; a conversion that fails consumes nothing, and the
// target keeps its value. Words longer than the format's 127 characters never match.
class WeightFileReader {
public:
    static constexpr std::size_t maxWordLength = 127;
    // Files larger than this cannot be weight files of this library and are refused.
    static constexpr std::size_t maxFileSize = std::size_t(1) << 30;

    WeightFileReader() = default;
    explicit WeightFileReader(std::string text) : text(std::move(text)) {}

    // Loads the whole file; false when it cannot be opened or read.
    bool open(const char* pathName);

    void rewind() { position = 0; }
    // A number that cannot be read (the text ends, or the token is not a number up to the
    // next white space) fails and marks the file damaged.
    bool readInt(int& value);
    bool readDouble(double& value);
    // An int that may be left out at the end of a record: absent when the next record
    // follows, which is not damage.
    bool readTrailingInt(int& value);
    bool readUnsignedShort(std::uint16_t& value);
    // Reads one white-space separated word; false at the end of the file.
    bool readWord(std::string& word);
    // Skips characters up to and including the next '#'; false at the end of the file.
    bool skipPastHash();

    // Positions the reader right after the class name of the first record named
    // instanceName; false when that record is missing or names another class.
    bool findRecord(const char* className, const char* instanceName);
    // The number after "#VXWeightFileVersion", or 100 without one.
    std::uint16_t readVersion();

    // Bytes left after the current position: a bound on how many values can still follow.
    std::size_t remaining() const { return text.size() - position; }

    // Whether a record body could not be read whole since the file was opened.
    bool isDamaged() const { return damaged; }
    void clearDamage() { damaged = false; }

private:
    bool endsToken(std::size_t at) const;
    bool markDamaged();
    bool damaged = false;
    void skipSpace();
    std::string text;
    std::size_t position = 0;
};

// Collects a weight file in memory in the library's text format; the caller writes it out
// in one piece.
class WeightFileWriter {
public:
    void text(const char* s) { buffer += s; }
    void integer(int value);           // "%d"
    void real(double value);           // "%22.16e", exponent of at least three digits
    void normalizationReal(double value);  // "%21.15e", exponent of at least three digits
    const std::string& contents() const { return buffer; }
    void clear() { buffer.clear(); }
    void reserve(std::size_t bytes) { buffer.reserve(bytes); }

private:
    std::string buffer;
};

// Formats value as "%<width>.<precision>e" with at least three exponent digits; non-finite
// values as "nan", "inf" or "-inf", right-aligned in the same width.
std::string formatReal(double value, int width, int precision);

}  // namespace rnnkit
