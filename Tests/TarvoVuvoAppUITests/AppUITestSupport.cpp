#include "AppUITestSupport.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>

#include <memory>

namespace AppUITests {

namespace {

// One QApplication for the whole run, offscreen, light and with a fixed font, so that grabs do
// not depend on the machine.
class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setQuitOnLastWindowClosed(false);
        if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
            QApplication::setStyle(fusion);
            QApplication::setPalette(fusion->standardPalette());
        }
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[24] = "TarvoVuvoAppUITests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

bool savePNG(QWidget* widget, const char* name) {
    return widget->grab().save(QStringLiteral(TARVO_UI_OUTPUT_DIR "/") + QString::fromUtf8(name), "PNG");
}

} // namespace AppUITests
