#pragma once
#include <optional>
#include <string>

namespace rnnkit::forecast {

// The rules for single cells that every reader of delimited files shares.

std::string trimmed(const std::string& text);
std::string lowered(std::string text);

// A number as the file spells it: the whole cell, decimal point, optional sign and exponent.
// "inf" parses too, so it is refused as non-finite rather than as text. Files split by
// semicolons or tabs are often written with a decimal comma ("1,5"): with decimalComma a
// single comma and no point is read as the decimal point.
std::optional<double> parseNumber(const std::string& cell, bool decimalComma = false);

// How spreadsheets, R, pandas and databases write a value that is not there: empty, NA, NaN,
// null, N/A, #N/A or "-" (any case).
bool isMissing(const std::string& cell);

// A cell as a CSV file holds it: quoted, its quotes doubled, when it holds a comma, a quote
// or a line break ("Jan 4, 2021"); else as it is.
std::string csvField(const std::string& text);

// A blank line, or a comment starting with '#' ("#N/A", a missing value, is a cell).
bool skippedLine(const std::string& line);

// A header name as valid UTF-8, so that it can be written into JSON and matched again: a
// name that is not UTF-8 is taken as Latin-1, the usual other encoding of such files.
std::string utf8Name(const std::string& name);

}  // namespace rnnkit::forecast
