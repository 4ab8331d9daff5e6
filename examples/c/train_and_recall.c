/* Trains the network for a few epochs on a sine wave (36 past values in, the next two out),
 * forecasts with it and saves the weights. Usage: train_and_recall [weights-file] */
#include <math.h>
#include <stdio.h>

#include "rnnkit.h"

#define ROWS 500 /* train takes whole exemplars of 50 rows */
#define EPOCHS 20

static double inputs[ROWS * 36], desired[ROWS * 2], outputs[ROWS * 2], costs[EPOCHS];

int main(int argc, char** argv) {
    const char* weights = argc > 1 ? argv[1] : "example-weights.txt";
    void* network = NULL;
    int r, i, status, epochs = 0;

    for (r = 0; r < ROWS; ++r) {
        for (i = 0; i < 36; ++i) inputs[r * 36 + i] = sin((r + i) / 8.0);
        desired[r * 2] = sin((r + 36) / 8.0);
        desired[r * 2 + 1] = sin((r + 37) / 8.0);
    }
    if (createNetwork(&network, RNNKIT_TRAINING_NETWORK) != 0) {
        fprintf(stderr, "cannot create the network\n");
        return 1;
    }
    seedRandom(network, 7); /* reproducible weights */
    randomizeWeights(network);
    status = train(network, EPOCHS, ROWS, inputs, desired, 0, NULL, NULL);
    if (status != 0) {
        fprintf(stderr, "train answered %d\n", status);
        destroyNetwork(network);
        return 1;
    }
    getNumberOfEpochsTrained(network, &epochs);
    getCostData(network, costs);
    printf("cost after epoch 1: %.6f, after epoch %d: %.6f\n", costs[0], epochs, costs[epochs - 1]);

    getResponse(network, ROWS, inputs, outputs);
    printf("last row: forecast %.4f, actual %.4f\n", outputs[(ROWS - 1) * 2], desired[(ROWS - 1) * 2]);
    status = saveWeights(network, weights);
    destroyNetwork(network);
    if (status != 0) {
        fprintf(stderr, "cannot write %s\n", weights);
        return 1;
    }
    printf("weights saved to %s\n", weights);
    return 0;
}
