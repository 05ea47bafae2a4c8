#include "TarvoVuvoApp/Questions/LocalQuestionContext.hpp"

#include <cmath>

#include "Platform/Error.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrieval.hpp"
#include "UnderstandingEngine/Retrieval/LocalMemoryRetrievalError.hpp"

namespace TarvoVuvoApp {

using UnderstandingEngine::HourlyMemoryRecord;
using UnderstandingEngine::LocalMemoryQuestionPacket;
using UnderstandingEngine::LocalMemoryRetrievalError;

LocalQuestionContext::Corrections::~Corrections() = default;
LocalQuestionContext::HourlyRecords::~HourlyRecords() = default;
LocalQuestionContext::Activity::~Activity() = default;
LocalQuestionContext::Meetings::~Meetings() = default;

LocalQuestionContext::LocalQuestionContext(std::shared_ptr<Activity> activity, std::shared_ptr<HourlyRecords> hourly,
                                           std::shared_ptr<Corrections> corrections, std::shared_ptr<Meetings> meetings,
                                           std::function<std::string()> timeZone)
    : activity_(std::move(activity)),
      hourly_(std::move(hourly)),
      corrections_(std::move(corrections)),
      meetings_(std::move(meetings)),
      timeZone_(std::move(timeZone)) {}

namespace {

[[noreturn]] void stale() { throw LocalMemoryRetrievalError(LocalMemoryRetrievalError::Case::staleSource); }

} // namespace

Platform::Task<std::vector<HourlyMemoryRecord>> LocalQuestionContext::currentHours(Platform::Date start, Platform::Date end) {
    const auto from = Platform::Date::fromSecondsSince1970(std::floor(start.secondsSince1970 / 3'600.0) * 3'600.0);
    std::vector<HourlyMemoryRecord> records;
    std::int64_t offset = 0;
    while (true) {
        auto page = co_await hourly_->hours(from, end, hourPageSize, offset);
        const auto count = static_cast<std::int64_t>(page.size());
        records.insert(records.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
        offset += count;
        if (records.size() > maximumHourlyRecords) throw LocalMemoryRetrievalError(LocalMemoryRetrievalError::Case::invalidLimits);
        if (count < hourPageSize) co_return records;
    }
}

Platform::Task<LocalMemoryQuestionPacket> LocalQuestionContext::prepare(std::string question, Platform::Date asOf,
                                                                      LocalQuestionSearchLevel level,
                                                                      UnderstandingEngine::LocalMemoryRetrievalLimits limits,
                                                                      std::optional<LocalQuestionEvidenceScope> evidenceScope) {
    const auto revision = revision_;
    if (level == LocalQuestionSearchLevel::compact) {
        active_.clear();
    } else if (active_.size() != 1 || active_[0].packet().question != question || active_[0].packet().asOf != asOf) {
        stale();
    }
    const auto zone = timeZone_();
    const auto interval = UnderstandingEngine::LocalMemoryRetrieval::interval(question, asOf, zone);
    auto corrections = co_await corrections_->importAll();
    auto hours = co_await currentHours(interval.start, interval.end);

    LocalActivityQuestionRequest request;
    request.question = question;
    request.asOf = asOf;
    request.timeZone = zone;
    request.hourlyRecords = std::move(hours);
    request.corrections = std::move(corrections);
    request.limits = std::make_shared<const UnderstandingEngine::LocalMemoryRetrievalLimits>(limits);
    if (evidenceScope) request.requiredCitations = evidenceScope->citations;
    Ticket ticket;
    ticket.activity = co_await activity_->questionInput(std::move(request));
    ticket.includesMeetings = !evidenceScope;
    if (!evidenceScope && meetings_) ticket.meetings = co_await meetings_->questionInput(*ticket.activity.packet, limits);

    if (revision != revision_) throw Platform::CancellationError();
    if (level == LocalQuestionSearchLevel::compact) {
        active_ = {ticket};
    } else {
        if (active_.size() != 1 || active_[0].packet().intervalStart != ticket.activity.packet->intervalStart ||
            active_[0].packet().intervalEnd != ticket.activity.packet->intervalEnd)
            stale();
        active_.push_back(ticket);
    }
    co_return ticket.packet();
}

Platform::Task<void> LocalQuestionContext::revalidate(LocalMemoryQuestionPacket packet) {
    const auto encoded = packet.encoded();
    std::optional<Ticket> found;
    for (const auto& ticket : active_) {
        try {
            if (ticket.packet().encoded() == encoded) {
                found = ticket;
                break;
            }
        } catch (const std::exception&) {
        }
    }
    if (!found) stale();
    const auto revision = revision_;
    auto corrections = co_await corrections_->importAll();
    auto hours = co_await currentHours(packet.intervalStart, packet.intervalEnd);
    co_await activity_->revalidateQuestion(found->activity, std::move(hours), std::move(corrections));
    if (found->includesMeetings && meetings_) co_await meetings_->revalidateQuestion(found->meetings);
    if (revision != revision_) throw Platform::CancellationError();
}

void LocalQuestionContext::invalidate() {
    ++revision_;
    active_.clear();
    if (corrections_) corrections_->invalidate();
}

} // namespace TarvoVuvoApp
