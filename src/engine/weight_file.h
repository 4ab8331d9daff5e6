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
    bool readInt(int& value);
    bool readDouble(double& value);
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

private:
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

private:
    std::string buffer;
};

// Formats value as "%<width>.<precision>e" with at least three exponent digits; non-finite
// values as "nan", "inf" or "-inf", right-aligned in the same width.
std::string formatReal(double value, int width, int precision);

// Replaces pathName with contents: a temporary file in the same folder is written, flushed
// and renamed over the target, so a failed write never destroys an earlier file. A symbolic
// link is written through, a target that exists and is not a regular file is written in
// place, and an existing file the caller may not write is refused. False on any failure.
bool writeFileAtomically(const char* pathName, const std::string& contents);

}  // namespace rnnkit
