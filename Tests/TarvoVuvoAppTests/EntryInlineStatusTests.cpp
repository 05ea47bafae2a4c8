#include "TarvoVuvoApp/Entry/TarvoInlineStatusContent.hpp"

#include <gtest/gtest.h>

namespace {

using Content = TarvoVuvoApp::TarvoInlineStatusContent;

TEST(EntryInlineStatus, HourlyMemoryNoticeReassuresInsteadOfShowingTheMessage) {
    const auto content = Content::make(
        "The hourly memory is unavailable. No candidate is presented; consult the local sources.", true, "en");
    EXPECT_EQ(content.kind, Content::Kind::hourlyMemoryNotice);
    EXPECT_EQ(content.symbol, "clock");
    EXPECT_EQ(content.title, "Context is not available yet");
    EXPECT_EQ(content.body, "Your drafts are still available. You can review the saved sources or try again later.");
    EXPECT_TRUE(content.showsSourcesButton);
    EXPECT_EQ(content.sourcesLabel, "Sources");

    const auto french = Content::make("The hourly memory is unavailable.", false, "fr");
    EXPECT_EQ(french.title, "Le contexte n’est pas encore disponible");
    EXPECT_FALSE(french.showsSourcesButton);
}

TEST(EntryInlineStatus, OtherMessagesAreActionFailuresShownTranslated) {
    const auto failure = Content::make("The upload failed.", true, "en");
    EXPECT_EQ(failure.kind, Content::Kind::actionFailure);
    EXPECT_EQ(failure.symbol, "info.circle");
    EXPECT_EQ(failure.title, "This action could not be completed");
    EXPECT_EQ(failure.body, "The upload failed.");
    EXPECT_FALSE(failure.showsSourcesButton) << "only the hourly notice offers the sources";

    EXPECT_EQ(Content::make("L’image a changé. Vérifiez à nouveau le post avant de publier.", false, "en").body,
              "The image changed. Review the post again before publishing.");
    EXPECT_EQ(Content::make("the hourly memory is unavailable", false, "fr").title, "Cette action n’a pas pu aboutir");
}

} // namespace
