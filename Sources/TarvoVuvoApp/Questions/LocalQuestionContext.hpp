#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.hpp"
#include "Platform/Task.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityQuestionRetrieval.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityWorking.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionRecord.hpp"
#include "TarvoVuvoApp/Questions/LocalQuestionSearchPolicy.hpp"
#include "UnderstandingEngine/HourlyMemoryStoreRecords.hpp"
#include "UnderstandingEngine/LocalMemoryCorrection.hpp"

namespace TarvoVuvoApp {

// The meeting passages added to a packet, with the meeting history's generation.
struct VelnorMeetingQuestionInput {
    UnderstandingEngine::LocalMemoryQuestionPacket packet;
    std::uint64_t generation = 0;
};

// Where questions get their packets: corrections, hourly records, the capture index and the
// meetings, in that order. Remembers a ticket per packet of the question in progress so that a
// packet can be confirmed current before its answer is kept. Main queue only.
class LocalQuestionContext {
public:
    // The importer of the older claim memory's corrections into the hourly store.
    class Corrections {
    public:
        virtual ~Corrections();
        // Imports what is pending and returns every human correction.
        virtual Platform::Task<std::vector<UnderstandingEngine::LocalMemoryCorrection>> importAll() = 0;
        // Advances the importer's revision.
        virtual void invalidate() = 0;
    };

    // The hourly store of the hourly memory owner.
    class HourlyRecords {
    public:
        virtual ~HourlyRecords();
        // Active hours starting in [from, to), one page; throws
        // LocalMemoryRetrievalError(staleHourlyRecord) when no store is open.
        virtual Platform::Task<std::vector<UnderstandingEngine::HourlyMemoryRecord>> hours(Platform::Date from, Platform::Date to,
                                                                                          std::int64_t limit,
                                                                                          std::int64_t offset) = 0;
    };

    // The capture index's question services.
    class Activity {
    public:
        virtual ~Activity();
        virtual Platform::Task<LocalActivityQuestionInput> questionInput(LocalActivityQuestionRequest request) = 0;
        virtual Platform::Task<void> revalidateQuestion(LocalActivityQuestionInput input,
                                                        std::vector<UnderstandingEngine::HourlyMemoryRecord> hourlyRecords,
                                                        std::vector<UnderstandingEngine::LocalMemoryCorrection> corrections) = 0;
    };

    // The meeting history.
    class Meetings {
    public:
        virtual ~Meetings();
        virtual Platform::Task<std::optional<VelnorMeetingQuestionInput>>
        questionInput(UnderstandingEngine::LocalMemoryQuestionPacket packet, UnderstandingEngine::LocalMemoryRetrievalLimits limits) = 0;
        virtual Platform::Task<void> revalidateQuestion(std::optional<VelnorMeetingQuestionInput> input) = 0;
    };

    static constexpr std::int64_t hourPageSize = 100;
    static constexpr std::size_t maximumHourlyRecords = 744;

    // `timeZone` gives the computer's current zone identifier.
    LocalQuestionContext(std::shared_ptr<Activity> activity, std::shared_ptr<HourlyRecords> hourly,
                         std::shared_ptr<Corrections> corrections, std::shared_ptr<Meetings> meetings,
                         std::function<std::string()> timeZone);

    Platform::Task<UnderstandingEngine::LocalMemoryQuestionPacket>
    prepare(std::string question, Platform::Date asOf, LocalQuestionSearchLevel level,
            UnderstandingEngine::LocalMemoryRetrievalLimits limits, std::optional<LocalQuestionEvidenceScope> evidenceScope);
    Platform::Task<void> revalidate(UnderstandingEngine::LocalMemoryQuestionPacket packet);
    void invalidate();

private:
    struct Ticket {
        LocalActivityQuestionInput activity;
        std::optional<VelnorMeetingQuestionInput> meetings;
        bool includesMeetings = false;

        const UnderstandingEngine::LocalMemoryQuestionPacket& packet() const {
            return meetings ? meetings->packet : *activity.packet;
        }
    };

    Platform::Task<std::vector<UnderstandingEngine::HourlyMemoryRecord>> currentHours(Platform::Date start, Platform::Date end);

    std::shared_ptr<Activity> activity_;
    std::shared_ptr<HourlyRecords> hourly_;
    std::shared_ptr<Corrections> corrections_;
    std::shared_ptr<Meetings> meetings_;
    std::function<std::string()> timeZone_;
    std::vector<Ticket> active_;
    std::uint64_t revision_ = 0;
};

} // namespace TarvoVuvoApp
