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
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::optional<double> parseNumber(const std::string& cell, bool decimalComma) {
    std::string text = trimmed(cell);
    if (text.empty()) return std::nullopt;
    if (decimalComma && text.find('.') == std::string::npos) {
        const std::size_t comma = text.find(',');
        if (comma != std::string::npos && text.find(',', comma + 1) == std::string::npos) text[comma] = '.';
    }
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (*first == '+') ++first;
    double value = 0.0;
    auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (end != last) return std::nullopt;
    if (error == std::errc::result_out_of_range) return std::strtod(text.c_str(), nullptr);  // ±inf or 0
    if (error != std::errc()) return std::nullopt;
    return value;
}

bool isMissing(const std::string& cell) {
    const std::string text = lowered(trimmed(cell));
    return text.empty() || text == "na" || text == "nan" || text == "null" || text == "-" || text == "n/a" || text == "#n/a";
}

bool skippedLine(const std::string& line) {
    std::string t = trimmed(line);
    return t.empty() || (t[0] == '#' && lowered(t.substr(0, 4)) != "#n/a");
}

std::string utf8Name(const std::string& name) {
    bool valid = true;
    for (std::size_t k = 0; k < name.size() && valid;) {
        const unsigned char c = static_cast<unsigned char>(name[k]);
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || k + length > name.size()) valid = false;
        for (std::size_t j = 1; valid && j < length; ++j)
            if ((static_cast<unsigned char>(name[k + j]) >> 6) != 0x2) valid = false;
        k += length == 0 ? 1 : length;
    }
    if (valid) return name;
    std::string converted;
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
