/*
 * Turns the text of one cell, line or header name into what a reader needs: a number or nothing, a
 * missing mark, a quoted CSV field, a skip decision or a re-encoded name. parseNumber has the
 * longest path: it trims, lets withoutGrouping drop the thousands marks, turns a lone decimal
 * comma into a point and then demands that from_chars consume all that is left. The functions
 * share no state, so they can be called in any order.
 */
#include "forecast/cell_text.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <system_error>

namespace rnnkit::forecast {

std::string trimmed(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::string();
    std::size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

std::string lowered(std::string text) {
    // tolower is undefined for negative values other than EOF, so bytes above 0x7F must pass
    // through unsigned char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

namespace {

// Whether text[begin, end) is digits grouped in threes by `mark`, as "12.612" or "1,234,567":
// a first group of one to three digits, then at least one more of exactly three.
bool groupedDigits(const std::string& text, std::size_t begin, std::size_t end, char mark) {
    // digits counts the current group and groups the marks passed. "1,23,456" fails at its second
    // mark, where digits is 2, and "1234,567" fails at its fourth digit.
    std::size_t digits = 0, groups = 0;
    for (std::size_t k = begin; k < end; ++k) {
        if (std::isdigit(static_cast<unsigned char>(text[k]))) {
            if (++digits > 3) return false;
            continue;
        }
        if (text[k] != mark || digits == 0 || (groups > 0 && digits != 3)) return false;
        ++groups;
        digits = 0;
    }
    return groups > 0 && digits == 3;
}

// The number with its digit grouping taken out, as spreadsheets write it with separators shown:
// "12.612,28" (decimal comma), "12,612.28" (decimal point), "12 612,28" or "12'612.28". Only
// grouping that cannot be a decimal mark is taken: "12.612" in a decimal-comma file stays 12.612.
std::string withoutGrouping(const std::string& cell, bool decimalComma) {
    // The no-break spaces some spreadsheets group with (U+00A0, U+202F), as plain ones.
    std::string text;
    for (std::size_t k = 0; k < cell.size(); ++k) {
        if (cell.compare(k, 2, "\xC2\xA0") == 0 || cell.compare(k, 3, "\xE2\x80\xAF") == 0) {
            text += ' ';
            // The loop's own ++k steps over the last byte of the two- or three-byte space.
            k += cell[k] == '\xC2' ? 1 : 2;
            continue;
        }
        text += cell[k];
    }
    // Reading text[0] relies on a non-empty cell, which parseNumber has checked before calling.
    const std::size_t begin = text[0] == '-' || text[0] == '+' ? 1 : 0;
    const char decimal = decimalComma ? ',' : '.';
    const std::size_t point = text.find(decimal, begin);
    const std::size_t end = point == std::string::npos ? text.size() : point;
    for (char mark : {decimalComma ? '.' : ',', ' ', '\''}) {
        // A mark that is absent (npos) or stands only after the decimal mark is no grouping. The
        // first mark found before it settles the result, so mixed marks such as "1.234 567,8" come
        // back unchanged and then fail to parse.
        if (text.find(mark, begin) >= end) continue;
        // A single "12.612" with a decimal comma could be either: it stays a decimal number.
        const bool ambiguous = mark == '.' && point == std::string::npos && text.find('.', text.find('.', begin) + 1) == std::string::npos;
        if (ambiguous || !groupedDigits(text, begin, end, mark)) return text;
        std::string plain = text.substr(0, begin);
        for (std::size_t k = begin; k < end; ++k)
            if (text[k] != mark) plain += text[k];
        return plain + text.substr(end);
    }
    return text;
}

}  // namespace

std::optional<double> parseNumber(const std::string& cell, bool decimalComma) {
    std::string text = trimmed(cell);
    if (text.empty()) return std::nullopt;
    text = withoutGrouping(text, decimalComma);
    // "12.612,28" arrives here as "12612,28" and becomes "12612.28". With two commas the text
    // stays as it is, and from_chars stops at the first one.
    if (decimalComma && text.find('.') == std::string::npos) {
        const std::size_t comma = text.find(',');
        if (comma != std::string::npos && text.find(',', comma + 1) == std::string::npos) text[comma] = '.';
    }
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars accepts a leading minus but no plus.
    if (*first == '+') ++first;
    double value = 0.0;
    auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (end != last) return std::nullopt;
    // from_chars leaves value untouched when out of range, so returning it would turn "1e999" into
    // 0.
    if (error == std::errc::result_out_of_range) return std::strtod(text.c_str(), nullptr);  // ±inf or 0
    // A lone "+" gets this far: first equals last, so the end check passes although nothing was
    // parsed.
    if (error != std::errc()) return std::nullopt;
    return value;
}

bool isMissing(const std::string& cell) {
    const std::string text = lowered(trimmed(cell));
    return text.empty() || text == "na" || text == "nan" || text == "null" || text == "-" || text == "n/a" || text == "#n/a";
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

bool skippedLine(const std::string& line) {
    std::string t = trimmed(line);
    // Only the first four characters are compared, so a data row such as "#N/A;5" is kept while "#
    // note" is skipped.
    return t.empty() || (t[0] == '#' && lowered(t.substr(0, 4)) != "#n/a");
}

std::string utf8Name(const std::string& name) {
    bool valid = true;
    for (std::size_t k = 0; k < name.size() && valid;) {
        const unsigned char c = static_cast<unsigned char>(name[k]);
        // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start
        // one.
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || k + length > name.size()) valid = false;
        // Testing valid first keeps a sequence cut off by the end of the name from being read past
        // it.
        for (std::size_t j = 1; valid && j < length; ++j)
            if ((static_cast<unsigned char>(name[k + j]) >> 6) != 0x2) valid = false;
        k += length == 0 ? 1 : length;
    }
    if (valid) return name;
    std::string converted;
    // One bad byte re-encodes the whole name, each byte as one Latin-1 character: 0xE9 becomes
    // 0xC3 0xA9.
    for (const char byte : name) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c < 0x80) {
            converted += byte;
        } else {
            converted += static_cast<char>(0xC0 | (c >> 6));
            converted += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return converted;
}

}  // namespace rnnkit::forecast
