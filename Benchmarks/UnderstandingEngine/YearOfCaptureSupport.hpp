#pragma once

// Synthetic window text for the benchmarks over a capture index holding a year of capture.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace YearOfCaptureSupport {

// The number of snapshots to build: TARVO_BENCH_SNAPSHOTS (at least 1,000), else `fallback`.
int snapshotCount(int fallback);

// The value at `fraction` (0 to 1) of the sorted values; `values` must not be empty.
double percentile(std::vector<double> values, double fraction);

// A vocabulary of 6,000 random words with a skewed word frequency, as in real window text; a word
// has `shortest` to `shortest + lengthSpread - 1` letters.
class Corpus {
public:
    Corpus(std::uint32_t seed, int shortest, int lengthSpread);

    std::string word();
    std::string sentence(int count);
    std::mt19937& random() { return random_; }

private:
    std::mt19937 random_;
    std::vector<std::string> words_;
};

} // namespace YearOfCaptureSupport
