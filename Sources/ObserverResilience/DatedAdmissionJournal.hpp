#pragma once

#include <cstdint>

#include "ObserverResilience/MicroDollars.hpp"

namespace ObserverResilience {

// The daily and monthly admission journal beside a spend ledger.
class DatedAdmissionJournal {
public:
    // US dollars to micro-dollars with the given rounding; throws DatedAdmissionError(invalidAmount)
    // when the amount has no micro-dollar value (see microsFromUSD).
    static std::int64_t micros(double usd, MicroRounding rounding);
};

} // namespace ObserverResilience
