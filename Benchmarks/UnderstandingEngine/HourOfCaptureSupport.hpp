#pragma once

// Synthetic hours of capture for the hourly benchmarks: observations numbered across the whole
// history, their texts pooled as shared evidence the way a session context holds them.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/UUID.hpp"
#include "UnderstandingCore/SessionContext.hpp"
#include "VazozerCore/VazozerSource.hpp"

namespace HourOfCaptureSupport {

// An id whose first byte names its family and whose last eight bytes hold `n`.
Platform::UUID uuid(std::uint64_t n, std::uint8_t family);

// One hour's session context, built an observation at a time.
class HourOfCapture {
public:
    explicit HourOfCapture(int hour);

    // A complete captured read numbered `n`, citing `texts` in order; each text's block id holds
    // its first `blockPrefix` characters.
    void observe(std::uint64_t n, Platform::Date timestamp, VazozerCore::VazozerSource source,
                 const std::vector<std::string>& texts, std::size_t blockPrefix);

    UnderstandingCore::SessionContext take() { return std::move(context_); }

private:
    std::string evidenceID(const std::string& text);

    UnderstandingCore::SessionContext context_;
    std::map<std::string, std::string> pool_;
};

} // namespace HourOfCaptureSupport
