#include "YearOfCaptureSupport.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace YearOfCaptureSupport {

int snapshotCount(int fallback) {
    if (const char* text = std::getenv("TARVO_BENCH_SNAPSHOTS")) return std::max(1000, std::atoi(text));
    return fallback;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

Corpus::Corpus(std::uint32_t seed, int shortest, int lengthSpread) : random_(seed) {
    for (int i = 0; i < 6000; ++i) {
        std::string word;
        const int length = shortest + static_cast<int>(random_() % static_cast<std::uint32_t>(lengthSpread));
        for (int j = 0; j < length; ++j) word += static_cast<char>('a' + random_() % 26);
        words_.push_back(word);
    }
}

std::string Corpus::word() {
    const double u = std::uniform_real_distribution<double>(0, 1)(random_);
    return words_[static_cast<std::size_t>(std::pow(u, 3) * static_cast<double>(words_.size() - 1))];
}

std::string Corpus::sentence(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " " : "") + word();
    return text;
}

} // namespace YearOfCaptureSupport
