#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <signal.h>

#include <vector>

#include "AppUITestSupport.hpp"
#include "TarvoVuvoApp/UI/TarvoInlineStatus.hpp"
#include "TarvoVuvoApp/UI/TerminationSignals.hpp"
#include "TarvoVuvoApp/UI/VazozerMenu.hpp"

namespace {

using TarvoVuvoApp::UI::TarvoInlineStatus;

TEST(UIInlineStatus, TheHourlyNoticeOffersTheSourcesOnlyWithAnOperation) {
    int opened = 0;
    TarvoInlineStatus notice("The hourly memory is unavailable.", [&] { ++opened; }, "en");
    notice.resize(420, 120);
    EXPECT_EQ(notice.accessibleName().toStdString(), "tarvo.inline-status");
    EXPECT_EQ(notice.titleLabel()->text().toStdString(), "Context is not available yet");
    ASSERT_NE(notice.sourcesButton(), nullptr);
    EXPECT_EQ(notice.sourcesButton()->text().toStdString(), "Sources");
    notice.sourcesButton()->click();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(AppUITests::savePNG(&notice, "inline-status.png"));

    const TarvoInlineStatus withoutSources("The hourly memory is unavailable.", nullptr, "en");
    EXPECT_EQ(withoutSources.sourcesButton(), nullptr);

    const TarvoInlineStatus failure("The upload failed.", [&] { ++opened; }, "fr");
    EXPECT_EQ(failure.titleLabel()->text().toStdString(), "Cette action n’a pas pu aboutir");
    EXPECT_EQ(failure.bodyLabel()->text().toStdString(), "The upload failed.");
    EXPECT_EQ(failure.sourcesButton(), nullptr);
    EXPECT_EQ(failure.accessibleName().toStdString(), "tarvo.inline-status");
}

TEST(UIMenuLabel, ThePauseBadgeShowsOnlyWhileCaptureIsPaused) {
    const QImage running = TarvoVuvoApp::UI::vazozerMenuLabelIcon(true).pixmap(64, 64).toImage();
    const QImage paused = TarvoVuvoApp::UI::vazozerMenuLabelIcon(false).pixmap(64, 64).toImage();
    ASSERT_FALSE(running.isNull());
    EXPECT_NE(running, paused);
    // The badge sits in the lower right corner; the rest of the mark is the same.
    EXPECT_EQ(running.copy(0, 0, 32, 32), paused.copy(0, 0, 32, 32));
}

TEST(UITerminationSignals, SignalsReachTheQtThreadAsTerminationRequests) {
    std::vector<int> received;
    TarvoVuvoApp::UI::TerminationSignals handler([&](int number) { received.push_back(number); });
    ASSERT_TRUE(handler.isInstalled());
    ::raise(SIGTERM);
    ::raise(SIGHUP);
    ASSERT_TRUE(AppUITests::processEventsUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGHUP}));
}

} // namespace
