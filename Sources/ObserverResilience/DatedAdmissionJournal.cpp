#include "ObserverResilience/DatedAdmissionJournal.hpp"

#include "ObserverResilience/DatedAdmissionError.hpp"

namespace ObserverResilience {

std::int64_t DatedAdmissionJournal::micros(double usd, MicroRounding rounding) {
    if (auto value = microsFromUSD(usd, rounding)) return *value;
    throw DatedAdmissionError(DatedAdmissionError::Case::invalidAmount);
}

} // namespace ObserverResilience
