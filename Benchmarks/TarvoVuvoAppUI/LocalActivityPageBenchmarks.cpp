// The Journal page, drawn offscreen.
//
// First paint: building the page over the coordinator's 100 entries until its list is painted.
// Typing: the activity coordinator and its worker over a synthetic year of capture (one record
// every 17 minutes or so; TARVO_BENCH_ACTIVITY_RECORDS sets the count, 30,000 by default); each keystroke in the search field, timed until the new results are painted (p50 and
// p99), beside the index's own search of the same queries in the same run.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/InMemoryKeychain.hpp"
#include "Platform/UserDefaults.hpp"
#include "TarvoVuvoApp/ActivityPage/LocalActivityPageModel.hpp"
#include "TarvoVuvoApp/Entry/QuitSheetRouter.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityCoordinator.hpp"
#include "TarvoVuvoApp/LocalActivity/LocalActivityWorker.hpp"
#include "TarvoVuvoApp/UI/Activity/LocalActivityView.hpp"
#include "TarvoVuvoApp/UI/InterfaceLanguage.hpp"
#include "TarvoVuvoApp/UI/QtMainQueue.hpp"
#include "UnderstandingEngine/LocalVazozerIndex.hpp"
#include "VazozerCore/VazozerJournal.hpp"

namespace {

namespace fs = std::filesystem;
using namespace TarvoVuvoApp;
using Clock = std::chrono::steady_clock;

const char* const words[] = {"ledger", "harbour", "violet", "granite", "meadow", "copper", "lantern", "orbit",
                             "saffron", "tundra", "quartz", "willow", "ember", "falcon", "juniper", "marble"};
constexpr int wordCount = 16;

// Window texts draw most words from a large vocabulary and a few from the common words above, so
// that a two-word search finds hundreds of observations, not the whole year.
std::string rareWord(std::int64_t n) {
    std::string word;
    for (std::int64_t rest = n % 4000 + 4000; rest > 0; rest /= 26) word += static_cast<char>('a' + rest % 26);
    return word;
}

// Ends when a widget of the page paints after `armed` was set.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* page) : page_(page) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    bool armed = false;
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (armed && event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && (widget == page_ || page_->isAncestorOf(widget))) painted = true;
        }
        return false;
    }

private:
    QWidget* page_;
};

template <typename Condition>
bool turnUntil(Condition done, double limit = 20) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(limit);
    while (!done() && Clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    return done();
}

// The page model as a fixed list: what the first paint is measured over.
class FixedPageModel final : public LocalActivityPageModel {
public:
    explicit FixedPageModel(std::vector<UnderstandingEngine::LocalVazozerEntry> entries) : entries_(std::move(entries)) {}
    const std::vector<UnderstandingEngine::LocalVazozerEntry>& entries() const override { return entries_; }
    const std::optional<UnderstandingEngine::LocalVazozerIndexSummary>& summary() const override { return summary_; }
    const std::vector<UnderstandingEngine::LocalTimeEntry>& time() const override { return time_; }
    const std::vector<VazozerCore::VazozerDiagnostic>& diagnostics() const override { return diagnostics_; }
    bool isRefreshing() const override { return false; }
    const std::optional<std::string>& error() const override { return error_; }
    const std::string& query() const override { return query_; }
    void setQuery(std::string query) override { query_ = std::move(query); }
    const std::optional<Platform::UUID>& selectedID() const override { return selected_; }
    void setSelectedID(std::optional<Platform::UUID> id) override { selected_ = id; }
    const std::optional<UnderstandingEngine::LocalVazozerDetail>& selectedDetail() const override { return detail_; }
    const std::optional<VazozerCore::VazozerRecord>& sourceRecord() const override { return record_; }
    Platform::Task<void> openSource() override { co_return; }
    void closeSource() override {}
    Platform::Task<void> refresh() override { co_return; }

private:
    std::vector<UnderstandingEngine::LocalVazozerEntry> entries_;
    std::optional<UnderstandingEngine::LocalVazozerIndexSummary> summary_ = UnderstandingEngine::LocalVazozerIndexSummary{208, 1532, 11520};
    std::vector<UnderstandingEngine::LocalTimeEntry> time_;
    std::vector<VazozerCore::VazozerDiagnostic> diagnostics_;
    std::optional<std::string> error_;
    std::string query_;
    std::optional<Platform::UUID> selected_;
    std::optional<UnderstandingEngine::LocalVazozerDetail> detail_;
    std::optional<VazozerCore::VazozerRecord> record_;
};

void journalPageFirstPaintOverHundredEntries(benchmark::State& state) {
    std::vector<UnderstandingEngine::LocalVazozerEntry> entries;
    const auto record = Platform::UUID::random();
    for (int i = 0; i < 100; ++i) {
        UnderstandingEngine::LocalVazozerEntry entry;
        entry.id = Platform::UUID::random();
        entry.timestamp = Platform::Date::fromSecondsSince1970(1'772'456'527.0 - i * 2400.0);
        entry.app = words[i % wordCount];
        entry.title = std::string("window ") + std::to_string(i / 3);
        entry.snapshotRecordID = record;
        entries.push_back(entry);
    }
    Platform::SystemClock clock;
    UI::QtMainQueue queue(clock);
    auto defaults = std::make_shared<Platform::InMemoryUserDefaults>();
    UI::InterfaceLanguage language(defaults, queue);
    QuitSheetRouter router;
    for (auto _ : state) {
        UI::LocalActivityView::Members members;
        members.model = std::make_shared<FixedPageModel>(entries);
        auto view = std::make_unique<UI::LocalActivityView>(std::move(members), queue, language, router);
        PaintWatch watch(view.get());
        watch.armed = true;
        view->resize(1100, 760);
        view->show();
        if (!turnUntil([&] { return watch.painted; })) state.SkipWithError("never painted");
        state.PauseTiming();
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(journalPageFirstPaintOverHundredEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

std::int64_t recordCount() {
    if (const char* text = std::getenv("TARVO_BENCH_ACTIVITY_RECORDS")) return std::max<std::int64_t>(1000, std::atoll(text));
    return 30'000;
}

// A journal folder of records spread evenly over one year.
struct SyntheticYear {
    fs::path path;
    explicit SyntheticYear(std::int64_t count) {
        char pattern[] = "/tmp/tarvo-journal-bench-XXXXXX";
        path = ::mkdtemp(pattern);
        fs::create_directories(path / ".local-activity" / "G");
        const double start = 1'740'000'000.0;
        const double step = 365.0 * 86400.0 / double(count);
        for (std::int64_t i = 0; i < count; ++i) {
            const double at = start + double(i) * step;
            std::string text = "note " + std::to_string(i);
            for (int w = 0; w < 3; ++w) text += std::string(" ") + words[(i * 7 + w * 3 + i / 11) % wordCount];
            for (int w = 0; w < 12; ++w) text += " " + rareWord((i * 131 + w * 977) % 4000);
            const VazozerCore::VazozerRecord record{
                .id = Platform::UUID::random(),
                .timestamp = Platform::Date::fromSecondsSince1970(at),
                .status = VazozerCore::VazozerStatus::captured,
                .snapshot = VazozerCore::VazozerSnapshot{
                    .startedAt = Platform::Date::fromSecondsSince1970(at - 1),
                    .finishedAt = Platform::Date::fromSecondsSince1970(at),
                    .source = VazozerCore::VazozerSource{.processID = 1, .appName = words[i % 5],
                                                         .windowID = std::to_string(i % 9),
                                                         .windowTitle = std::string("window ") + std::to_string(i % 40)},
                    .blocks = {VazozerCore::TextBlock{.id = "window/0", .text = text, .role = "AXStaticText",
                                                      .attribute = "AXValue",
                                                      .visibility = VazozerCore::TextVisibility::intersectsViewport}},
                    .isComplete = true,
                },
            };
            std::ofstream(path / (record.id.uuidString() + ".json"), std::ios::binary) << VazozerCore::VazozerJournal::encode(record);
        }
    }
    ~SyntheticYear() { fs::remove_all(path); }
    fs::path generation() const { return path / ".local-activity" / "G"; }
};

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * double(values.size())))];
}

std::vector<std::string> queries() {
    std::vector<std::string> made;
    for (int i = 0; i < 40; ++i) made.push_back(std::string(words[i % wordCount]) + " " + rareWord((i * 131 * 17) % 4000));
    return made;
}

void typingASearchOverAYearOfCapture(benchmark::State& state) {
    SyntheticYear year(recordCount());
    auto worker = std::make_shared<LocalActivityWorker>(year.path, year.generation(), 256,
                                                        std::make_shared<Platform::InMemoryKeychain>());
    worker->bootstrap().get();
    Platform::SystemClock clock;
    UI::QtMainQueue queue(clock);
    auto defaults = std::make_shared<Platform::InMemoryUserDefaults>();
    UI::InterfaceLanguage language(defaults, queue);
    QuitSheetRouter router;
    auto coordinator = LocalActivityCoordinator::make(queue, year.path, false,
                                                      [worker](const fs::path&, const fs::path&) { return worker; });
    coordinator->activate();
    if (!turnUntil([&] { return !coordinator->entries().empty() && !coordinator->isRefreshing(); }, 600)) {
        state.SkipWithError("the index never listed the journal");
        return;
    }
    UI::LocalActivityView::Members members;
    members.model = makeLocalActivityPageModel(coordinator);
    UI::LocalActivityView view(std::move(members), queue, language, router);
    view.resize(1100, 760);
    view.show();
    turnUntil([] { return false; }, 0.2);
    PaintWatch watch(&view);
    bool changed = false;
    auto subscription = coordinator->subscribe([&] { changed = true; });

    std::vector<double> pageSeconds;
    const auto all = queries();
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& query = all[next++ % all.size()];
        state.PauseTiming();
        view.searchField()->clear();
        view.searchField()->insert(QString::fromStdString(query.substr(0, query.size() - 1)));
        turnUntil([] { return false; }, 0.05);
        changed = false;
        watch.painted = false;
        watch.armed = true;
        const auto before = coordinator->entries();
        state.ResumeTiming();
        const auto start = Clock::now();
        view.searchField()->insert(QString::fromStdString(query.substr(query.size() - 1)));
        const bool done = turnUntil([&] { return changed && coordinator->entries() != before && watch.painted; }, 10);
        pageSeconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        watch.armed = false;
        if (!done) state.SkipWithError("the results were never painted");
    }
    state.counters["page_p50_ms"] = percentile(pageSeconds, 0.5) * 1000;
    state.counters["page_p99_ms"] = percentile(pageSeconds, 0.99) * 1000;

    // The index's own search of the same queries, in the same run.
    UnderstandingEngine::LocalVazozerIndex index((year.generation() / "index.sqlite").string(), false);
    std::vector<double> indexSeconds;
    for (int round = 0; round < 5; ++round) {
        for (const auto& query : all) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(index.search(query, 100));
            indexSeconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    state.counters["index_p50_ms"] = percentile(indexSeconds, 0.5) * 1000;
    state.counters["index_p99_ms"] = percentile(indexSeconds, 0.99) * 1000;
    state.counters["records"] = double(recordCount());
}
BENCHMARK(typingASearchOverAYearOfCapture)->Iterations(80)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
