// Trains a model folder through the C++ API from a JSON settings text, as the rnnkit
// program does; the Python tests compare its folder with the Python package's.
#include <iostream>

#include "forecast/forecast_error.h"
#include "forecast/workflow.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: forecast_train_driver SERIES OUTPUT SETTINGS_JSON\n";
        return 2;
    }
    try {
        const auto settings = rnnkit::forecast::settingsFromJson(argv[3]);
        std::cout << rnnkit::forecast::trainModel(argv[1], argv[2], settings).summary;
    } catch (const rnnkit::forecast::ForecastError& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
