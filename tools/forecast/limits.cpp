/*
 * Writes the largest horizon and the two status numbers of each failure kind as one JSON text,
 * taken from the constants themselves.
 */
#include "forecast/limits.h"

#include <nlohmann/json.hpp>

namespace rnnkit::forecast {

std::string limitsJson() {
    struct Kind {
        const char* name;
        ErrorKind kind;
    };
    // A further ErrorKind appears in the text only once it has a row here.
    const Kind kinds[] = {{"settings", ErrorKind::Settings},
                          {"data", ErrorKind::Data},
                          {"model", ErrorKind::Model},
                          {"io", ErrorKind::Io},
                          {"internal", ErrorKind::Internal}};
    // ordered_json keeps keys in the order they are added.
    nlohmann::ordered_json status, exitStatus;
    for (const Kind& k : kinds) {
        status[k.name] = static_cast<int>(k.kind);
        exitStatus[k.name] = exitStatusOf(k.kind);
    }
    nlohmann::ordered_json table;
    table["largest-horizon"] = kLargestHorizon;
    table["status"] = status;
    table["exit-status"] = exitStatus;
    return table.dump();
}

}  // namespace rnnkit::forecast
