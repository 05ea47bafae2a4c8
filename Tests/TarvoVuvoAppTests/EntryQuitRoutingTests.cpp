#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TarvoVuvoApp/Entry/QuitSheetRouter.hpp"
#include "TarvoVuvoApp/Entry/TarvoQuitCommand.hpp"

namespace {

using TarvoVuvoApp::QuitSheetRouter;
using Kind = QuitSheetRouter::SheetKind;
using Route = QuitSheetRouter::TerminationRoute;

// A quit command over its own router, with sheets that record their close requests.
class EntryQuitRouting : public ::testing::Test {
protected:
    Platform::UUID open(Kind kind, std::string name) {
        return router.registerSheet(kind, [this, name] { closed.push_back(name); });
    }

    QuitSheetRouter router;
    int terminations = 0;
    std::vector<std::string> closed;
    std::shared_ptr<TarvoVuvoApp::TarvoQuitCommand> quit =
        TarvoVuvoApp::TarvoQuitCommand::create(router, [this] { ++terminations; });
};

TEST_F(EntryQuitRouting, WithoutSheetsTheApplicationTerminatesAtOnce) {
    quit->execute();
    EXPECT_EQ(terminations, 1);
}

TEST_F(EntryQuitRouting, ReadOnlySheetsCloseOneAfterTheOtherBeforeTheQuit) {
    const auto first = open(Kind::readOnly, "first");
    const auto second = open(Kind::readOnly, "second");

    quit->execute();
    EXPECT_EQ(closed, std::vector<std::string>{"second"});
    EXPECT_EQ(terminations, 0);

    // A second quit while the sheet closes waits for the first one.
    quit->execute();
    EXPECT_EQ(closed.size(), 1u);

    router.unregister(second);
    EXPECT_EQ(closed, (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(terminations, 0);
    router.unregister(first);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(router.routeTermination(nullptr), Route::terminateNow);
}

TEST_F(EntryQuitRouting, AnEditingSheetHoldsTheQuit) {
    open(Kind::readOnly, "detail");
    open(Kind::editing, "correction");
    quit->execute();
    EXPECT_TRUE(closed.empty());
    EXPECT_EQ(terminations, 0);

    QuitSheetRouter other;
    const auto editing = other.registerSheet(Kind::editing, [] {});
    const auto detail = other.registerSheet(Kind::readOnly, [] {});
    int continued = 0;
    EXPECT_EQ(other.routeTermination([&] { ++continued; }), Route::closingSheet);
    other.unregister(detail);
    EXPECT_EQ(continued, 1);
    EXPECT_EQ(other.routeTermination([&] { ++continued; }), Route::editingSheetOpen);

    // A kind changed while open counts from then on; the sheet keeps its place.
    other.update(editing, Kind::readOnly, [] {});
    const auto later = other.registerSheet(Kind::readOnly, [] {});
    other.update(later, Kind::editing, [] {});
    EXPECT_EQ(other.routeTermination(nullptr), Route::editingSheetOpen);
}

TEST_F(EntryQuitRouting, UnknownIdsChangeNothing) {
    const auto sheet = open(Kind::readOnly, "detail");
    quit->execute();
    router.unregister(Platform::UUID::random());
    router.update(Platform::UUID::random(), Kind::editing, nullptr);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(router.routeTermination(nullptr), Route::closingSheet);
    router.unregister(sheet);
    EXPECT_EQ(terminations, 1);
}

TEST_F(EntryQuitRouting, ASheetThatClosesAtOnceLetsTheQuitFinish) {
    std::optional<Platform::UUID> sheet;
    sheet = router.registerSheet(Kind::readOnly, [&] { router.unregister(*sheet); });
    quit->execute();
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(router.openSheetCount(), 0u);
}

TEST_F(EntryQuitRouting, AContinuationOutlivingItsCommandDoesNothing) {
    const auto sheet = open(Kind::readOnly, "detail");
    quit->execute();
    quit.reset();
    router.unregister(sheet);
    EXPECT_EQ(terminations, 0);
}

} // namespace
