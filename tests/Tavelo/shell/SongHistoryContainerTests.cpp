/*
 * Pins down the two outcomes of making the song history container: a store file on disk in a
 * nested data folder, or an in-memory container with one line in the "sync" log. Each test puts
 * its log sink in place before calling make, so what make logs is caught.
 */
#include "Tavelo/shell/SongHistoryContainer.h"

#include "Platform/log/Logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tavelo {
namespace {

namespace fs = std::filesystem;

TEST(SongHistoryContainer, OpensItsStoreInTheDataFolder) {
    log::MemorySink sink;
    const fs::path dir = fs::path(std::getenv("HOME")) / "history-ok" / "tavelo";
    const auto container = SongHistoryContainer::make(dir);
    ASSERT_TRUE(container);
    EXPECT_FALSE(container->isInMemory());
    EXPECT_TRUE(fs::exists(dir / SongHistoryContainer::storeFileName));
    EXPECT_TRUE(sink.messages("sync").empty());
}

TEST(SongHistoryContainer, FallsBackToMemoryWhenTheFolderCannotBeMade) {
    log::MemorySink sink;
    // A file where a folder should be: fails even for root.
    const fs::path blocker = fs::path(std::getenv("HOME")) / "history-blocked";
    std::ofstream(blocker) << "x";
    const auto container = SongHistoryContainer::make(blocker / "tavelo");
    ASSERT_TRUE(container);
    EXPECT_TRUE(container->isInMemory());
    const auto lines = sink.messages("sync");
    ASSERT_EQ(lines.size(), 1u);
    // Finding the text at position 0 makes this a prefix check; the reason after it is held only
    // to name the blocked path.
    EXPECT_EQ(lines[0].rfind("SwiftData history container failed, falling back to in-memory history: ", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find("history-blocked"), std::string::npos);
}

}  // namespace
}  // namespace tavelo
