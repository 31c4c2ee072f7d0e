// Backup and restore ask the desktop's file chooser (the FileChooser portal, a
// stand-in on a private session bus) and use the file it answers with; Qt's
// own dialog opens only where the bus has no portal.

#include "Tavelo/shell/views/DesktopShell.h"

#include "Platform/runtime/Task.h"
#include "Tavelo/favorites/BackupService.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/favorites/RestoreConfirmModel.h"
#include "Tavelo/favorites/views/RestoreConfirmWindow.h"
#include "Tavelo/panel/PanelActions.h"
#include "Tavelo/panel/views/PanelController.h"
#include "BackupFiles.h"
#include "ShellViewTestSupport.h"
#include "ShownPanel.h"
#include "tests/support/PeerRequirement.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/StandInModels.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <sdbus-c++/sdbus-c++.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavelo {
namespace {

using PortalFilter = sdbus::Struct<std::string, std::vector<sdbus::Struct<std::uint32_t, std::string>>>;

// org.freedesktop.portal.FileChooser as the desktop's portal serves it: each
// call makes a request object, answered when the test says so.
class StandInChooser {
public:
    // What one call carried, copied out of the message so a test can read it after the call has
    // returned. currentName and filters stay empty when the caller sent no such option.
    struct Request {
        std::string method;
        std::string title;
        std::string handle;
        std::string currentName;
        std::vector<PortalFilter> filters;
    };

    // The order matters: the well-known name is requested first, the methods are registered and
    // finishRegistration() publishes them, and the event loop starts last. No call is therefore
    // handled before both methods exist. From then on take() runs on the loop's own thread, while
    // the tests call requests() and answer() from theirs.
    StandInChooser() {
        connection_ = sdbus::createSessionBusConnection("org.freedesktop.portal.Desktop");
        object_ = sdbus::createObject(*connection_, "/org/freedesktop/portal/desktop");
        for (const char* method : {"SaveFile", "OpenFile"}) {
            object_->registerMethod(method)
                .onInterface("org.freedesktop.portal.FileChooser")
                .implementedAs([this, method](const std::string&, const std::string& title,
                                              const std::map<std::string, sdbus::Variant>& options) {
                    return take(method, title, options);
                });
        }
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    // Stops the loop thread before any member goes, so take() cannot run against a half-destroyed
    // object.
    ~StandInChooser() { connection_->leaveEventLoop(); }

    // Returns a copy made under the lock, since the loop thread may append while a test polls the
    // size.
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Ends the last request: 0 with `uri` chosen, 1 cancelled.
    void answer(std::uint32_t response, const std::string& uri = {}) {
        // Needs a request already taken, because back() on an empty vector is undefined; the tests
        // wait for requests() to grow first. Only the newest request can be answered.
        std::lock_guard lock(mutex_);
        std::map<std::string, sdbus::Variant> results;
        // A cancel leaves the map empty: answer(1) sends response 1 and no "uris" key. A choice
        // sends a list holding one URI.
        if (!uri.empty()) results["uris"] = sdbus::Variant(std::vector<std::string>{uri});
        handles_.back()
            ->emitSignal("Response")
            .onInterface("org.freedesktop.portal.Request")
            .withArguments(response, results);
    }

private:
    // Handles both methods on the loop thread. It builds the request's path, puts an object there
    // that can signal, records the call, and replies with the path.
    sdbus::ObjectPath take(const std::string& method, const std::string& title,
                           const std::map<std::string, sdbus::Variant>& options) {
        Request request;
        request.method = method;
        request.title = title;
        // The portal's path rule: the caller's unique name without its colon and with dots as
        // underscores, then the caller's token. Sender ":1.42" with token "t1" gives
        // ".../request/1_42/t1". The caller can work out the same path before the reply arrives.
        std::string sender = object_->getCurrentlyProcessedMessage()->getSender().substr(1);
        for (char& c : sender)
            if (c == '.') c = '_';
        // at() throws without a handle_token, so the caller must send one; the two options below
        // may be missing.
        const auto token = options.at("handle_token").get<std::string>();
        request.handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        if (const auto it = options.find("current_name"); it != options.end())
            request.currentName = it->second.get<std::string>();
        if (const auto it = options.find("filters"); it != options.end())
            request.filters = it->second.get<std::vector<PortalFilter>>();
        // The object is registered before the path is returned, so the path in the reply already
        // names something that exists.
        auto handle = sdbus::createObject(*connection_, request.handle);
        handle->registerSignal("Response")
            .onInterface("org.freedesktop.portal.Request")
            .withParameters<std::uint32_t, std::map<std::string, sdbus::Variant>>();
        handle->finishRegistration();
        // Both vectors grow under one lock, so a test that sees the new request also finds its
        // handle in answer(). Keeping the handle here keeps the request object on the bus until
        // the chooser is destroyed.
        std::lock_guard lock(mutex_);
        handles_.push_back(std::move(handle));
        requests_.push_back(request);
        return sdbus::ObjectPath(request.handle);
    }

    // Guards handles_ and requests_, the two members shared between the loop thread and the test.
    mutable std::mutex mutex_;
    // Declared before the objects made on it, so it is destroyed after them.
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::vector<std::unique_ptr<sdbus::IObject>> handles_;
    std::vector<Request> requests_;
};

std::string chosenFileURI(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(QUrl::FullyEncoded).toStdString();
}

class FileChooser : public ::testing::Test, protected test::StandInModels {
protected:
    void SetUp() override {
        TAVELO_REQUIRE_PEER(bus.started(), "dbus-daemon", bus.failure());
        test::shellViewApplication();
        // Qt's dialog, when it opens: its filters, then closed.
        QObject::connect(&qtDialogWatch, &QTimer::timeout, [this] {
            // The cast gives null both when no modal widget is open and when it is some other
            // kind, so only a file dialog is recorded.
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            qtDialogFilters.push_back(dialog->nameFilters().join(QStringLiteral("; ")).toStdString());
            // Rejecting counts as a cancel, so the code that opened the dialog gets no file.
            dialog->reject();
        });
        // A timer also fires inside a modal dialog's own event loop, so the dialog is closed even
        // while the call that opened it is blocked.
        qtDialogWatch.start(20);
    }
    // The program's panel with the desktop's own dialogs.
    void show() { shell = test::shownPanel(*this); }
    // The window pointer may still be null, so it is tested before visibility.
    bool restoreWindowShown() const {
        return shell->restoreWindow().window() && shell->restoreWindow().window()->isVisible();
    }
    rt::Task backUp(std::vector<Station> list) { return shell->controller().actions().runBackup(std::move(list)); }

    // Members are destroyed in reverse order: the shell first, then the portal it talks to, and
    // the bus under both last.
    test::PrivateSessionBus bus;
    QTimer qtDialogWatch;
    std::vector<std::string> qtDialogFilters;
    std::unique_ptr<StandInChooser> portal;
    std::unique_ptr<DesktopShell> shell;
};

Station portalStation(const std::string& name) { return test::loopbackStation(name); }

TEST_F(FileChooser, BackupSavesWhereThePortalSays) {
    // Each test makes the portal itself rather than SetUp(), because the last test needs a bus
    // without one.
    portal = std::make_unique<StandInChooser>();
    show();
    // The space and the "ü" make the test fail if the URI is used without decoding.
    const auto chosen = std::filesystem::path(std::getenv("HOME")) / "chosen backups" / "mine ü.tavelo";
    std::filesystem::create_directories(chosen.parent_path());
    // A file left by an earlier run would satisfy the exists() check below at once.
    std::filesystem::remove(chosen);
    auto task = backUp({portalStation("Saved One")});
    ASSERT_TRUE(test::settleUntil([&] { return portal->requests().size() == 1; }));
    const auto request = portal->requests().front();
    EXPECT_EQ(request.method, "SaveFile");
    EXPECT_EQ(request.currentName, "Tavelo-Backup.tavelo");
    EXPECT_TRUE(request.filters.empty()) << "a save may take any name";

    portal->answer(0, chosenFileURI(chosen));
    ASSERT_TRUE(test::settleUntil([&] { return std::filesystem::exists(chosen); }));
    std::ifstream in(chosen, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const BackupService::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto text = BackupService::documentText(bytes, BackupLimits{});
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Saved One"), std::string::npos);
    EXPECT_TRUE(qtDialogFilters.empty()) << "Qt's dialog opened beside the portal";
}

// The portal's answer: a file to restore, or a cancel, which opens nothing.
TEST_F(FileChooser, RestoreReadsTheFileThePortalAnswersWith) {
    portal = std::make_unique<StandInChooser>();
    show();
    // Restoring must replace this station: the list ends with one entry, under the backup's name.
    favorites->setFavorites({portalStation("Kept")});
    const auto file = test::desktopBackupFile("From the portal", false);
    ASSERT_TRUE(file);

    shell->controller().actions().runRestore();
    ASSERT_TRUE(test::settleUntil([&] { return portal->requests().size() == 1; }));
    EXPECT_EQ(portal->requests()[0].method, "OpenFile");
    // GTK's chooser takes no typed path outside a filter, and a backup may carry any name.
    EXPECT_TRUE(portal->requests()[0].filters.empty());
    portal->answer(1);
    // Nothing signals that a window did not open, so a wrongly opened one is given twenty turns to
    // appear.
    for (int turn = 0; turn < 20; ++turn) test::settle();
    EXPECT_FALSE(restoreWindowShown());
    EXPECT_FALSE(RestoreCoordinator::shared().pendingData);

    shell->controller().actions().runRestore();
    // The cancelled request stays in the list, so the second call makes two, and answer() then
    // ends the second.
    ASSERT_TRUE(test::settleUntil([&] { return portal->requests().size() == 2; }));
    portal->answer(0, chosenFileURI(*file));
    ASSERT_TRUE(test::settleUntil([&] { return restoreWindowShown(); }));
    QWindow* window = shell->restoreWindow().window();
    // The key is sent only once the window has focus; Return then confirms the restore.
    ASSERT_TRUE(test::settleUntil([&] { return QGuiApplication::focusWindow() == window; }));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(test::settleUntil([&] { return !window->isVisible(); }));
    ASSERT_EQ(favorites->list().size(), 1u);
    EXPECT_EQ(favorites->list()[0].name, "From the portal");
    EXPECT_TRUE(qtDialogFilters.empty()) << "Qt's dialog opened beside the portal";
}

// No file chooser on the bus (no portal, or one without it): Qt's dialog, offering any file.
TEST_F(FileChooser, WithoutAChooserOnTheBusQtsDialogOpens) {
    show();
    shell->controller().actions().runRestore();
    ASSERT_TRUE(test::settleUntil([&] { return !qtDialogFilters.empty(); }, std::chrono::seconds(60)));
    // One entry means one dialog, and a second name filter would show up after "; ".
    EXPECT_EQ(qtDialogFilters, std::vector<std::string>{"All Files (*)"});
    test::settle();
    EXPECT_FALSE(restoreWindowShown());
}

}  // namespace
}  // namespace tavelo
