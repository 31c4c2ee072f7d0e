#include "Platform/log/Logger.h"

#include "BuildConfig.h"

#include <gtest/gtest.h>

using namespace tavelo::log;

TEST(Logger, CarriesApplicationSubsystemCategoryAndLevel) {
    MemorySink sink;
    Logger("Shortcuts").info("Tavelo engine play station=Rig");
    Logger("audio").error("broken");
    const auto entries = sink.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].subsystem, TAVELO_APP_ID);
    EXPECT_EQ(entries[0].category, "Shortcuts");
    EXPECT_EQ(entries[0].level, Level::info);
    EXPECT_EQ(entries[1].level, Level::error);
    EXPECT_EQ(sink.messages("audio"), std::vector<std::string>{"broken"});
    EXPECT_TRUE(sink.contains("station=Rig", "Shortcuts"));
    EXPECT_FALSE(sink.contains("station=Rig", "audio"));
}

TEST(Logger, CapturesOnlyWhileTheSinkLives) {
    std::vector<std::string> outer;
    {
        MemorySink sink;
        Logger("sync").debug("inside");
        outer = sink.messages();
    }
    MemorySink later;
    Logger("sync").debug("after");
    EXPECT_EQ(outer, std::vector<std::string>{"inside"});
    EXPECT_EQ(later.messages(), std::vector<std::string>{"after"});
}
