// Resources: networks give back everything they take, and a weight file cannot make the
// library allocate without bound or end the process.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "rnnkit.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// Measures heap use over repeated network lifetimes, then feeds networks altered weight files that
// loadWeights must refuse with 2. The altered files start from a good one made by completeFile(),
// in which a test swaps a single record. In the geometry test the network is saved before and
// after the refused load, and equal files show that nothing was applied. The macro defined here
// switches off the heap comparison when AddressSanitizer is in charge of memory.
#define RNNKIT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested because a preprocessor without __has_feature could not parse the call in a
// combined condition.
#define RNNKIT_UNDER_ASAN 1
#endif
#endif

namespace {

std::vector<double> rows(int count, int width) {
    std::vector<double> block(static_cast<std::size_t>(count) * width);
    for (std::size_t k = 0; k < block.size(); ++k) block[k] = 0.7 * std::cos(0.29 * static_cast<double>(k));
    return block;
}

// The ASSERT macros return from this function only, so after a failure the caller's loop carries
// on and the network of that cycle is not destroyed.
void cycle(const std::vector<double>& inputs, const std::vector<double>& desired) {
    void* network = nullptr;
    ASSERT_EQ(createNetwork(&network, RNNKIT_TRAINING_NETWORK), 0);
    ASSERT_EQ(train(network, 1, 50, inputs.data(), desired.data(), 0, nullptr, nullptr), 0);
    ASSERT_EQ(destroyNetwork(network), 0);
}

// Under AddressSanitizer the leak checker judges the whole process at exit; elsewhere the
// allocator's count of bytes in use must come back to where it was.
TEST(Resources, AThousandCreateTrainDestroyCyclesLeaveMemoryWhereItStarted) {
    const std::vector<double> inputs = rows(50, 36);
    const std::vector<double> desired = rows(50, 2);
    cycle(inputs, desired);  // one-time allocations of the runtime happen here
    // uordblks is the number of allocated bytes in glibc's malloc. Freed memory that the allocator
    // keeps for reuse is not counted, so it does not look like a leak.
    const std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 1000; ++i) cycle(inputs, desired);
    const std::size_t after = mallinfo2().uordblks;
#ifndef RNNKIT_UNDER_ASAN
    // The 16384 bytes of slack spread over 1000 cycles come to about 16 bytes each, so a steady
    // leak of 17 bytes per cycle already fails. The unsigned difference is printed only on
    // failure, when after is the larger.
    EXPECT_LE(after, before + 16 * 1024) << "bytes in use grew by " << after - before;
#else
    (void)before;
    (void)after;
#endif
}

// Holds the scratch folder and the helpers that produce a valid file to spoil. As members are
// built in declaration order, scratch has to stay ahead of folder.
class RefusedFiles : public testing::Test {
protected:
    rnnkit::testing::ScratchFolder scratch{"rnnkit-robust-resources"};
    const fs::path folder = scratch.path();

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Replaces whatever the file held and closes it within the statement, so cases can reuse one
    // name and load it right away.
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    // A complete file of the given kind from a network seeded differently from the ones
    // that load it, so an applied record would show.
    std::string completeFile(int networkType) {
        // The weights always come from a training network. For a recall file they are loaded into
        // a recall network, which saves them over the same path, so the result has the form that
        // kind of network writes.
        void* source = nullptr;
        EXPECT_EQ(createNetwork(&source, RNNKIT_TRAINING_NETWORK), 0);
        seedRandom(source, 1234);
        randomizeWeights(source);
        const fs::path path = folder / "source.wts";
        EXPECT_EQ(saveWeights(source, path.c_str()), 0);
        destroyNetwork(source);
        if (networkType == RNNKIT_TRAINING_NETWORK) return read(path);
        void* recall = nullptr;
        EXPECT_EQ(createNetwork(&recall, RNNKIT_RECALL_NETWORK), 0);
        EXPECT_EQ(loadWeights(recall, path.c_str()), 0);
        EXPECT_EQ(saveWeights(recall, path.c_str()), 0);
        destroyNetwork(recall);
        return read(path);
    }

};

// Changes the first occurrence only, in its own copy of the text. A missing pattern fails the
// test, since otherwise an unaltered and valid file would be loaded as if it were spoiled.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST_F(RefusedFiles, AxonGeometryOutOfRangeOrOfAnotherSizeIsRefusedAndChangesNothing) {
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        // The exact text expected on standard error. It is empty where the numbers are in range
        // but do not fit the network: 3 rows instead of 2, or 1000000 by 1000000, whose product of
        // 10^12 no longer fits in 32 bits.
        const char* message;
        bool trainingOnly;
    };
    const Case cases[] = {
        {"rows too many", "#inputAxon Axon\n36 1\n", "#inputAxon Axon\n1000001 1\n",
         "Number of rows in axon out of range. Read 1000001, valid range is 1-1000000.", false},
        {"columns far too many", "#hidden3Axon TanhAxon\n36 1\n", "#hidden3Axon TanhAxon\n36 2000000000\n",
         "Number of columns in axon out of range. Read 2000000000, valid range is 1-1000000.", false},
        {"rows negative", "#hidden5Axon TanhAxon\n18 1\n", "#hidden5Axon TanhAxon\n-18 1\n",
         "Number of rows in axon out of range. Read -18, valid range is 1-1000000.", false},
        {"other element count", "#outputAxon TanhAxon\n2 1\n", "#outputAxon TanhAxon\n3 1\n", "", false},
        {"largest geometry in range", "#hidden1Axon TanhAxon\n72 1\n", "#hidden1Axon TanhAxon\n1000000 1000000\n", "",
         false},
        {"criterion rows zero", "#criterion L2Criterion\n2 1\n", "#criterion L2Criterion\n0 1\n",
         "Number of rows in axon out of range. Read 0, valid range is 1-1000000.", true},
    };
    for (int networkType : {RNNKIT_RECALL_NETWORK, RNNKIT_TRAINING_NETWORK}) {
        const std::string good = completeFile(networkType);
        for (const Case& c : cases) {
            // The criterion record is altered only in files saved by a training network.
            if (c.trainingOnly && networkType != RNNKIT_TRAINING_NETWORK) continue;
            SCOPED_TRACE(testing::Message() << c.name << ", network type " << networkType);
            write(folder / "refused.wts", replaced(good, c.from, c.to));
            void* network = nullptr;
            ASSERT_EQ(createNetwork(&network, networkType), 0);
            ASSERT_EQ(saveWeights(network, (folder / "before.wts").c_str()), 0);
            // Capturing starts right before the load, so that only its own message is compared.
            testing::internal::CaptureStderr();
            EXPECT_EQ(loadWeights(network, (folder / "refused.wts").c_str()), 2);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
            ASSERT_EQ(saveWeights(network, (folder / "after.wts").c_str()), 0);
            // Comparing inside EXPECT_TRUE keeps two complete weight files out of the failure
            // message.
            EXPECT_TRUE(read(folder / "before.wts") == read(folder / "after.wts")) << "the network changed";
            destroyNetwork(network);
        }
    }
}

TEST_F(RefusedFiles, SearchStateTooLargeForItsFileIsRefusedWithoutAllocating) {
    // Matrix order and block rows as the control record carries them; a reader that
    // believed them would need far more memory than there is (and answer 5).
    const char* const sizes[] = {"2000000000\n2000000000\n", "65536\n65536\n", "46341\n0\n", "1000\n-1\n"};
    const std::string good = completeFile(RNNKIT_TRAINING_NETWORK);
    const std::string control = "#control DynamicControl\n";
    // body is the offset just past the record's title line, and end lies just past the blank line
    // that closes the record. Everything between them is replaced, and the rest of the file stays
    // as it was.
    const std::size_t body = good.find(control) + control.size();
    const std::size_t end = good.find("\n\n", body) + 2;
    // The sizes probe different limits: 65536 * 65536 is 2^32, which wraps to 0 in 32 bits, and
    // 46341 is the smallest number whose square, 2147488281, exceeds a 32-bit int. The last pair
    // has a harmless order but a negative row count.
    for (const char* size : sizes) {
        SCOPED_TRACE(size);
        // Ten lines come before the two sizes and three after them, so only the sizes differ
        // between the files tried.
        const std::string record = std::string("0\n1.0e9\n2\n1\n1\n0\n0\n0.01\n0.01\n0.5\n") + size + "0\n0\n0\n";
        write(folder / "search.wts", good.substr(0, body) + record + good.substr(end));
        // Both kinds of network read the same training file, so a recall network has to refuse the
        // record as well.
        for (int networkType : {RNNKIT_RECALL_NETWORK, RNNKIT_TRAINING_NETWORK}) {
            void* network = nullptr;
            ASSERT_EQ(createNetwork(&network, networkType), 0);
            EXPECT_EQ(loadWeights(network, (folder / "search.wts").c_str()), 2);
            destroyNetwork(network);
        }
    }
}

}  // namespace
