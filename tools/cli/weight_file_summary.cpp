/*
 * Turns the text of a weight file into a summary of its records, normalization pairs, best cost
 * and defects, without building a network. The text is cut into tokens that view the caller's
 * buffer; a first pass over them finds the record headers and fills the summary, and a second pass
 * measures each body from its header to the next. Reading from disk wraps that parse and reports
 * failures as ToolError. The tables of expected records drive the search for missing ones, and the
 * training table also drives the removal of training state, which works on raw lines instead of
 * tokens.
 */
#include "cli/weight_file_summary.h"

#include <cstdlib>

#include "cli/tool_error.h"
#include "forecast/input_file.h"

namespace rnnkit::tools {

namespace {

// Splits text into whitespace-separated tokens, remembering which start a line.
struct Token {
    // A view into the text given to tokenize, so a token must not outlive that buffer.
    std::string_view text;
    // Stays true after leading blanks, so an indented '#' can open a record too.
    bool startsLine;
};

std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    bool lineStart = true;
    std::size_t k = 0;
    while (k < text.size()) {
        char c = text[k];
        if (c == '\n') {
            lineStart = true;
            ++k;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++k;
        } else {
            std::size_t end = text.find_first_of(" \t\r\n", k);
            if (end == std::string_view::npos) end = text.size();
            tokens.push_back({text.substr(k, end - k), lineStart});
            lineStart = false;
            k = end;
        }
    }
    return tokens;
}

// Leaves value untouched on failure. Only the start of the token has to parse, so "12x" gives 12,
// whereas readReal wants the whole token to be a number.
bool readInt(const std::vector<Token>& tokens, std::size_t k, int& value) {
    if (k >= tokens.size()) return false;
    // strtol needs a terminated string, which a view into the middle of the text does not provide.
    std::string word(tokens[k].text);
    char* end = nullptr;
    long parsed = std::strtol(word.c_str(), &end, 10);
    if (end == word.c_str()) return false;
    value = static_cast<int>(parsed);
    return true;
}

bool readReal(const std::vector<Token>& tokens, std::size_t k, double& value) {
    if (k >= tokens.size()) return false;
    std::string word(tokens[k].text);
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    // Trailing characters refuse the token, but "nan" and "inf" pass because strtod accepts them.
    return end != word.c_str() && *end == '\0';
}

// k is the index of the channel count, and the scale and offset pairs follow it. On a short or
// unreadable list the pairs read so far stay and channels keeps the announced count, so the
// vectors may be shorter than channels.
void readNormalization(const std::vector<Token>& tokens, std::size_t k, WeightFileSummary::Normalization& record) {
    record.present = true;
    if (!readInt(tokens, k, record.channels) || record.channels < 0) return;
    for (int i = 0; i < record.channels; ++i) {
        double scale = 0.0, offset = 0.0;
        // With the count at token 10, channel 1 has its scale at 10 + 1 + 2 = 13 and its offset at
        // 14.
        std::size_t at = k + 1 + 2 * static_cast<std::size_t>(i);
        if (!readReal(tokens, at, scale) || !readReal(tokens, at + 1, offset)) return;
        record.scale.push_back(scale);
        record.offset.push_back(offset);
    }
}

std::vector<std::string> missingFrom(const std::vector<WeightFileSummary::Record>& expected,
                                     const std::vector<WeightFileSummary::Record>& found) {
    std::vector<std::string> missing;
    for (const auto& want : expected) {
        bool present = false;
        // The first record of a name decides, as when a network reads the file.
        for (const auto& record : found) {
            if (record.instanceName != want.instanceName) continue;
            // A first record with the right name but the wrong class makes the name missing, even
            // if a later one would match.
            present = record.className == want.className;
            break;
        }
        if (!present) missing.push_back(want.instanceName);
    }
    return missing;
}

// The least number of values a record body of this class holds, from the counts it starts
// with; 0 when the class is not known.
std::size_t expectedBodyValues(const std::string& className, const std::vector<Token>& tokens, std::size_t body,
                               std::size_t available) {
    // body is the index of the first token after the class name and available the number of tokens
    // up to the next header. An unreadable or negative count gives available + 1, which the
    // caller's comparison always reports as short.
    int count = 0;
    // at is where the count stands and before is how many values run up to and including it. A
    // FullSynapse announcing 6 weights needs 1 + 6 = 7 values; a TanhAxon announcing 3 biases
    // needs 4 + 3 = 7.
    auto counted = [&](std::size_t at, std::size_t before) -> std::size_t {
        if (at >= body + available || !readInt(tokens, at, count) || count < 0) return available + 1;
        return before + static_cast<std::size_t>(count);
    };
    if (className == "FullSynapse" || className == "BackFullSynapse" || className == "Momentum")
        return counted(body, 1);                      // n, then n weights
    if (className.ends_with("Axon") || className == "L2Criterion")
        return counted(body + 3, 4);                  // rows, columns, active flag, n, then n biases
    if (className == "File") {
        if (!readInt(tokens, body, count) || count < 0) return available + 1;
        return 2 + 2 * static_cast<std::size_t>(count);  // channels, pairs, closing 0
    }
    if (className == "DynamicControl") return 5;      // best epoch, cost, search method, search flag, fit flag
    return 0;
}

}  // namespace

const std::vector<WeightFileSummary::Record>& forwardRecordNames() {
    static const std::vector<WeightFileSummary::Record> names = {
        {"inputAxon", "Axon"},           {"hidden1Synapse", "FullSynapse"}, {"hidden1Axon", "TanhAxon"},
        {"hidden2Synapse", "FullSynapse"}, {"hidden2Axon", "TanhAxon"},     {"hidden3Synapse", "FullSynapse"},
        {"hidden3Axon", "TanhAxon"},     {"hidden4Synapse", "FullSynapse"}, {"hidden4Axon", "TanhAxon"},
        {"hidden5Synapse", "FullSynapse"}, {"hidden5Axon", "TanhAxon"},     {"outputSynapse", "FullSynapse"},
        {"outputAxon", "TanhAxon"},      {"control", "DynamicControl"},     {"recurrentSynapse", "FullSynapse"},
        {"forwardSynapse", "FullSynapse"}};
    return names;
}

const std::vector<WeightFileSummary::Record>& trainingRecordNames() {
    static const std::vector<WeightFileSummary::Record> names = [] {
        std::vector<WeightFileSummary::Record> list;
        // The element type is std::string rather than a character pointer so that the suffixes
        // below can be appended with +.
        for (std::string layer : {"hidden1", "hidden2", "hidden3", "hidden4", "hidden5", "output"}) {
            list.push_back({layer + "SynapseBackprop", "BackFullSynapse"});
            list.push_back({layer + "SynapseBackpropGradient", "Momentum"});
            list.push_back({layer + "AxonBackpropGradient", "Momentum"});
        }
        list.push_back({"criterion", "L2Criterion"});
        list.push_back({"recurrentSynapseBackprop", "BackFullSynapse"});
        list.push_back({"recurrentSynapseBackpropGradient", "Momentum"});
        list.push_back({"forwardSynapseBackprop", "BackFullSynapse"});
        list.push_back({"forwardSynapseBackpropGradient", "Momentum"});
        return list;
    }();
    return names;
}

std::vector<std::string> WeightFileSummary::missingForwardRecords() const {
    return missingFrom(forwardRecordNames(), records);
}

std::vector<std::string> WeightFileSummary::missingTrainingRecords() const {
    return missingFrom(trainingRecordNames(), records);
}

static bool isNonFinite(std::string_view token) {
    // The sign is dropped first so that "-nan" and "+inf" are caught as well. The tests below
    // match prefixes, which also covers spellings such as "infinity".
    if (!token.empty() && (token.front() == '-' || token.front() == '+')) token.remove_prefix(1);
    return token.starts_with("nan") || token.starts_with("inf") || token.starts_with("NaN") ||
           token.starts_with("NAN") || token.starts_with("INF") || token.starts_with("Inf");
}

WeightFileSummary parseWeightFileSummary(std::string_view text) {
    WeightFileSummary summary;
    std::vector<Token> tokens = tokenize(text);
    std::vector<std::size_t> headers;  // token index of every record header
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const Token& token = tokens[k];
        // Tested before the line-start check, since a value can stand anywhere in a line. Nothing
        // is counted until a component record has been seen.
        if (isNonFinite(token.text) && !summary.records.empty()) {
            const std::string& record = summary.records.back().instanceName;
            // Only a change of record opens a new entry, so three "nan" in one record give a
            // single entry with count 3.
            if (summary.nonFinite.empty() || summary.nonFinite.back().first != record)
                summary.nonFinite.emplace_back(record, 0);
            ++summary.nonFinite.back().second;
            continue;
        }
        if (!token.startsLine) continue;
        if (token.text.starts_with("//") && summary.comment.empty()) {
            // The token's address minus the start of text gives its offset, from which the whole
            // line is cut, blanks included. This holds only because tokens view text itself and
            // not a copy.
            std::size_t begin = static_cast<std::size_t>(token.text.data() - text.data());
            std::size_t end = text.find('\n', begin);
            std::string_view line = text.substr(begin, end == std::string_view::npos ? text.npos : end - begin);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            summary.comment = std::string(line);
            continue;
        }
        // A lone '#' carries no name and is passed over.
        if (token.text.size() < 2 || token.text.front() != '#') continue;
        std::string name(token.text.substr(1));
        if (name == "VXWeightFileVersion") {
            int version = 0;
            // The first readable version wins; later version lines are ignored.
            if (!summary.version && readInt(tokens, k + 1, version)) summary.version = version;
            continue;
        }
        std::string className = k + 1 < tokens.size() ? std::string(tokens[k + 1].text) : std::string();
        // Normalization records are listed here as well, so that the length check below covers
        // them and they end the body before them.
        headers.push_back(k);
        if (className == "File" && name == "inputFile") {
            if (!summary.input.present) readNormalization(tokens, k + 2, summary.input);
        } else if (className == "File" && name == "desiredFile") {
            if (!summary.output.present) readNormalization(tokens, k + 2, summary.output);
        } else {
            if (name == "control" && className == "DynamicControl" && !summary.hasControl) {
                // bestCost is read only after bestEpoch succeeds. If either fails, hasControl
                // stays false and a later control record may still supply both.
                summary.hasControl = readInt(tokens, k + 2, summary.bestEpoch) &&
                                     readReal(tokens, k + 3, summary.bestCost);
            }
            summary.records.push_back({name, className});
        }
    }
    // Needs the complete header list, since a body ends where the next header starts. With headers
    // at tokens 10 and 20 the body starts at 12 and holds 8 values: a FullSynapse count of 7 fits
    // exactly, a count of 8 needs 9 and is reported.
    for (std::size_t h = 0; h < headers.size(); ++h) {
        std::size_t body = headers[h] + 2;
        std::size_t end = h + 1 < headers.size() ? headers[h + 1] : tokens.size();
        std::size_t available = end > body ? end - body : 0;
        std::string className = headers[h] + 1 < tokens.size() ? std::string(tokens[headers[h] + 1].text) : "";
        // body exceeds end when a header has no class token before the next header or the end of
        // the text; that record counts as short too.
        if (body > end || expectedBodyValues(className, tokens, body, available) > available)
            summary.shortRecords.emplace_back(tokens[headers[h]].text.substr(1));
    }
    return summary;
}

// Each line is copied with its line ending, so the kept text is byte for byte the same. A record
// runs from its '#' line up to the next one, and anything before the first '#' line is kept. The
// name alone decides; the class is not compared.
std::string withoutTrainingRecords(std::string_view text) {
    std::string kept;
    bool skipping = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(start, end - start);
        start = end;
        if (!line.empty() && line.front() == '#') {
            // Without a blank or line end in the line, the search gives npos, and npos - 1 still
            // reaches past the end, so substr takes the rest.
            std::string_view name = line.substr(1, line.find_first_of(" \t\r\n") - 1);
            skipping = false;
            for (const auto& record : trainingRecordNames()) skipping = skipping || record.instanceName == name;
        }
        if (!skipping) kept.append(line);
    }
    return kept;
}

WeightFileSummary readWeightFileSummary(const std::string& path) {
    // A FIFO or a device (a link to /dev/zero) is refused here, before any reader waits on it.
    std::string text;
    // Callers of the tools see ToolError only for a failed read, with the reader's message carried
    // over.
    try {
        text = forecast::readRegularFile(path, forecast::ErrorKind::Io);
    } catch (const forecast::ForecastError& error) {
        throw ToolError(error.what());
    }
    WeightFileSummary summary = parseWeightFileSummary(text);
    // A file with nothing but normalization records is accepted; one with only a version or
    // comment line is refused.
    if (summary.records.empty() && !summary.input.present && !summary.output.present)
        throw ToolError(path + ": not a weight file (no \"#<instance> <class>\" record found)", ExitCode::Model);
    return summary;
}

}  // namespace rnnkit::tools
