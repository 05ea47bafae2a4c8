// The capture session and its records as the workspace sees them, over a real observer host.

#include "HostTestSupport.hpp"
#include "TarvoVuvoApp/Workspace/CaptureWorkspaceMembers.hpp"

namespace HostTesting {
namespace {

using TarvoVuvoApp::CaptureRecordActivity;
using TarvoVuvoApp::LocalQuestionSourceTarget;
using TarvoVuvoApp::VazozerSessionCapture;
using TarvoVuvoApp::WorkspaceActivity;
using TarvoVuvoApp::WorkspaceCapture;

using WorkspaceCaptureTest = HostTest;

TEST_F(WorkspaceCaptureTest, ARecordTheSessionHoldsOpensAndAGoneOneIsUnavailable) {
    const auto host = capturingHost();
    readOnce(host);
    ASSERT_FALSE(host->session()->records().empty());
    const auto held = host->session()->records().front().id;

    CaptureRecordActivity activity(host->session());
    int changes = 0;
    const auto subscription = activity.subscribe([&] { ++changes; });
    EXPECT_EQ(complete(activity.openQuestionSource(LocalQuestionSourceTarget{held})), WorkspaceActivity::OpenResult::opened);
    EXPECT_EQ(activity.selectedID(), held);
    EXPECT_EQ(changes, 1);

    EXPECT_EQ(complete(activity.openQuestionSource(LocalQuestionSourceTarget{Platform::UUID::random()})),
              WorkspaceActivity::OpenResult::unavailable);
    EXPECT_EQ(activity.selectedID(), held) << "an unavailable source leaves the selection";
}

TEST_F(WorkspaceCaptureTest, TheSessionReportsItsStateAndCommands) {
    const auto host = makeHost();
    VazozerSessionCapture capture(host->session());
    EXPECT_FALSE(capture.isRunning());
    EXPECT_EQ(capture.ownerAvailability(), WorkspaceCapture::OwnerAvailability::available);
    EXPECT_FALSE(capture.ownerEffectPending());
    int changes = 0;
    const auto subscription = capture.subscribe([&] { ++changes; });
    complete(capture.start(/*rememberIntent=*/false));
    EXPECT_TRUE(capture.isRunning());
    EXPECT_GT(changes, 0);
    complete(capture.pause());
    EXPECT_FALSE(capture.isRunning());
}

} // namespace
} // namespace HostTesting
