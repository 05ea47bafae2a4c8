#include "VazozerRuntimeUITests/UITestSupport.hpp"

#include <QFontDatabase>
#include <QPixmap>

#include <memory>

namespace UITestSupport {

namespace {

// One QApplication for the whole run, on the offscreen platform, with a fixed font so that
// layouts and grabs do not depend on the machine's configuration.
class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[24] = "VazozerRuntimeUITests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

bool savePNG(QWidget* widget, const char* name) {
    return widget->grab().save(QStringLiteral(TARVO_UI_OUTPUT_DIR "/") + QString::fromUtf8(name), "PNG");
}

} // namespace UITestSupport
