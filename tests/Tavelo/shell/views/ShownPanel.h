#pragma once
// The program's panel over the stand-in models, shown offscreen without a tray;
// and a fixture of it whose file dialogs answer every pick with a set file, for
// the editor and restore window tests.

#include "Tavelo/shell/views/DesktopShell.h"

#include "Platform/ui/FileDialogs.h"
#include "Tavelo/favorites/RestoreConfirmModel.h"
#include "ShellViewTestSupport.h"
#include "tests/support/StandInModels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tavelo::test {

// The panel over `models` with `options` (never a tray), shown and settled.
inline std::unique_ptr<DesktopShell> shownPanel(StandInModels& models, DesktopShell::Options options = {}) {
    shellViewApplication();
    options.useTray = false;
    auto shell = std::make_unique<DesktopShell>(models.favorites, models.player, models.settings, options);
    shell->showPanel();
    settle();
    return shell;
}

// Answers every file pick with `answer`.
class PickingDialogs final : public ui::FileDialogs {
public:
    void save(const std::string&, Picked picked) override { picked(answer); }
    void open(Picked picked) override { picked(answer); }
    void error(const std::string&, const std::string&) override {}
    bool isOpen() const override { return false; }
    std::optional<std::filesystem::path> answer;
};

class PanelWithDialogs : public ::testing::Test, protected StandInModels {
protected:
    PanelWithDialogs() {
        DesktopShell::Options options;
        options.dialogs = dialogs;
        shell = shownPanel(*this, options);
    }
    // The pending backup is process-wide: the next test starts without one.
    ~PanelWithDialogs() override { RestoreCoordinator::shared().pendingData.reset(); }

    std::shared_ptr<PickingDialogs> dialogs = std::make_shared<PickingDialogs>();
    std::unique_ptr<DesktopShell> shell;
};

}  // namespace tavelo::test
