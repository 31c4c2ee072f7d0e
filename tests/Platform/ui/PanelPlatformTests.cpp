#include "Platform/system/LoginItem.h"
#include "Platform/ui/SymbolMap.h"
#include "Platform/ui/UrlOpener.h"

#include <QGuiApplication>
#include <QRawFont>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavelo {
namespace {

TEST(UrlOpener, OnlyWellFormedWebLinksPass) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"https://music.apple.com/us/album/x?i=1", true},
        {"http://127.0.0.1:8080/a", true},
        {"HTTPS://open.spotify.com/search/a", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"spotify:track:1", false},
        {"https://", false},
        {"https://a.example/ b", false},
        {"https://a.example/\n", false},
        {"mailto:x@example.org", false},
        {"", false},
        {"-oProxyCommand=x", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(ui::UrlOpener::isAllowed(url), allowed) << url;
    EXPECT_TRUE(ui::UrlOpener::isAllowed("mailto:feedback@tavelo.app?subject=Tavelo%20Feedback", true));
}

TEST(SymbolMap, EverySymbolIsInTheIconFont) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "platform_ui_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QGuiApplication(argc, argv);  // outlives Qt's statics
    (void)app;
    const QRawFont font(QString::fromUtf8(ui::SymbolMap::kFontFile), 16);
    ASSERT_TRUE(font.isValid()) << "fonts-material-design-icons-iconfont is not installed";
    for (const auto& name : ui::SymbolMap::names()) {
        EXPECT_TRUE(font.supportsCharacter(ui::SymbolMap::codepoint(name))) << name;
    }
    // State-bearing pairs differ.
    EXPECT_NE(ui::SymbolMap::codepoint("shazam.logo"), ui::SymbolMap::codepoint("shazam.logo.fill"));
    EXPECT_NE(ui::SymbolMap::codepoint("play.fill"), ui::SymbolMap::codepoint("pause.fill"));
    EXPECT_NE(ui::SymbolMap::codepoint("pencil.circle.fill"), ui::SymbolMap::codepoint("checkmark.circle.fill"));
    EXPECT_EQ(ui::SymbolMap::codepoint("no.such.symbol"), 0u);
}

TEST(LoginItem, AutostartEntryQuotesItsCommand) {
    const auto folder = std::filesystem::path(std::getenv("HOME")) / "my apps" / "50%";
    const std::string exe = (folder / "tavelo").string();
    EXPECT_EQ(system::LoginItem::execLine({exe}), "\"" + std::string(std::getenv("HOME")) + "/my apps/50%%/tavelo\"");
    EXPECT_EQ(system::LoginItem::execLine({"/usr/bin/tavelo"}), "/usr/bin/tavelo");
    EXPECT_EQ(system::LoginItem::execLine({"/opt/a$b"}), "\"/opt/a\\\\$b\"");

    system::LoginItem item(std::filesystem::path(std::getenv("HOME")) / ".config/autostart/t.desktop", {exe});
    EXPECT_EQ(item.status(), system::LoginItem::Status::notRegistered);
    ASSERT_TRUE(item.registerItem());
    EXPECT_EQ(item.status(), system::LoginItem::Status::enabled);
    std::ifstream in(item.file());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Exec=\"" + std::string(std::getenv("HOME")) + "/my apps/50%%/tavelo\"\n"), std::string::npos);
    ASSERT_TRUE(item.unregisterItem());
    EXPECT_EQ(item.status(), system::LoginItem::Status::notRegistered);
}

}  // namespace
}  // namespace tavelo
