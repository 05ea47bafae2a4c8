#include <QImage>
#include <QPainter>
#include <QPalette>

#include "Platform/UI/TarvoAgentPortrait.hpp"
#include "Platform/UI/TarvoCircleButtonStyle.hpp"
#include "Platform/UI/TarvoDesign.hpp"
#include "Platform/UI/TarvoLogo.hpp"
#include "Platform/UI/TarvoSoftButtonStyle.hpp"
#include "VazozerRuntimeUITests/UITestSupport.hpp"

using namespace Platform::UI;

namespace {

QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
    palette.setColor(QPalette::Base, QColor(20, 20, 20));
    return palette;
}

QPalette lightPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(236, 236, 236));
    palette.setColor(QPalette::WindowText, QColor(0, 0, 0));
    palette.setColor(QPalette::Base, QColor(255, 255, 255));
    return palette;
}

} // namespace

TEST(PlatformUITests, ButtonOpacities) {
    const struct {
        bool enabled;
        bool pressed;
        double soft;
        double circle;
    } cases[] = {
        {true, false, 1.0, 1.0},
        {true, true, 0.7, 0.7},
        {false, false, 0.45, 0.4},
        {false, true, 0.45, 0.4}, // dimmed also while held down
    };
    for (const auto& testCase : cases) {
        EXPECT_DOUBLE_EQ((TarvoSoftButtonStyle{.isEnabled = testCase.enabled}.opacity(testCase.pressed)), testCase.soft);
        EXPECT_DOUBLE_EQ((TarvoCircleButtonStyle{.isEnabled = testCase.enabled}.opacity(testCase.pressed)),
                         testCase.circle);
    }
}

TEST(PlatformUITests, ProminentButtonsKeepTheirDarkForegroundInBothAppearances) {
    const QColor dark = QColor::fromRgbF(0.16f, 0.30f, 0.37f);
    for (const QPalette& palette : {lightPalette(), darkPalette()}) {
        EXPECT_EQ(TarvoSoftButtonStyle{.prominent = true}.foreground(palette), dark);
        EXPECT_EQ(TarvoCircleButtonStyle{.prominent = true}.foreground(palette), dark);
        EXPECT_EQ(TarvoSoftButtonStyle{.prominent = true}.background(palette), TarvoDesign::glacier());
    }
    // Neutral: the soft style uses the text colour, the circle uses ink, which turns light blue in the dark.
    EXPECT_EQ(TarvoSoftButtonStyle{}.foreground(darkPalette()), QColor(235, 235, 235));
    EXPECT_EQ(TarvoCircleButtonStyle{}.foreground(darkPalette()), TarvoDesign::glacier());
    EXPECT_EQ(TarvoCircleButtonStyle{}.foreground(lightPalette()), dark);
    EXPECT_EQ(TarvoDesign::sidebar(appearanceOf(lightPalette())), QColor::fromRgbF(0.97f, 0.975f, 0.98f));
    EXPECT_EQ(TarvoDesign::sidebar(appearanceOf(darkPalette())), QColor::fromRgbF(0.12f, 0.12f, 0.12f));
    EXPECT_NEAR(TarvoDesign::hairline(darkPalette()).alphaF(), 0.08, 0.005);
}

TEST(PlatformUITests, LogoPortraitAndCircleButtonSizes) {
    TarvoLogo logo(20, false);
    EXPECT_EQ(logo.size(), QSize(20, 20));
    EXPECT_EQ(logo.accessibleName().toStdString(), "Tarvo");
    TarvoAgentPortrait portrait(20);
    EXPECT_EQ(portrait.size(), QSize(20, 22));
    EXPECT_EQ(portrait.accessibleName().toStdString(), "Tarvo");
    EXPECT_EQ(TarvoCircleButton("+", true).size(), QSize(34, 34));
    EXPECT_EQ(TarvoCircleButton("+", false).size(), QSize(32, 32));
    TarvoSoftButton soft("Continue", true);
    EXPECT_EQ(soft.sizeHint().width(), soft.fontMetrics().horizontalAdvance("Continue") + 26);
}

TEST(PlatformUITests, MonochromeLogoTakesTheForegroundColour) {
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    TarvoLogo::draw(painter, QRectF(0, 0, 64, 64), true, QColor(200, 0, 0));
    painter.end();
    bool onlyRed = true;
    bool drawn = false;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 0) continue;
            drawn = true;
            onlyRed = onlyRed && pixel.green() == 0 && pixel.blue() == 0;
        }
    }
    EXPECT_TRUE(drawn);
    EXPECT_TRUE(onlyRed);
}
