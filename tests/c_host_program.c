/* A plain C host: the public header must compile as C and the exports must link by name. */
#include <stdio.h>
#include <string.h>

#include "rnnkit.h"

#define CHECK(condition)                                                       \
    do {                                                                       \
        if (!(condition)) {                                                    \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                          \
        }                                                                      \
    } while (0)

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "c_host_weights.txt";
    void* network = NULL;
    void* copy = NULL;
    int version = 0, inputs = 0, outputs = 0, i;
    double rows[3 * 36], first[3 * 2], second[3 * 2];

    CHECK(getVersionNumber(&version) == 0 && version == 501);
    CHECK(createNetwork(&network, RNNKIT_RECALL_NETWORK) == 0 && network != NULL);
    CHECK(getInputOutputInfo(network, &inputs, &outputs) == 0 && inputs == 36 && outputs == 2);
    for (i = 0; i < 3 * 36; ++i) rows[i] = (i % 7) * 0.1 - 0.3;
    CHECK(saveWeights(network, path) == 0);
    CHECK(getResponse(network, 3, rows, first) == 0);

    /* A fresh network with the saved weights answers the same rows with the same bits. */
    CHECK(createNetwork(&copy, RNNKIT_RECALL_NETWORK) == 0);
    CHECK(loadWeights(copy, path) == 0);
    CHECK(getResponse(copy, 3, rows, second) == 0);
    CHECK(memcmp(first, second, sizeof first) == 0);

    CHECK(train(network, 1, 50, rows, first, 0, NULL, NULL) == 1);
    CHECK(setStepSize(copy, 0, 0.5) == 1);
    CHECK(destroyNetwork(copy) == 0);
    CHECK(destroyNetwork(network) == 0);
    printf("C host program: all checks passed\n");
    return 0;
}
