/*
 * Each request goes to the desktop's chooser callback if one was given. Without one, or when it
 * reports `unavailable`, a Qt dialog runs instead and blocks in its own event loop until it
 * closes. Both routes report through `picked`, with a local path or nothing, and share one counter
 * with the error box, from which `isOpen` answers.
 */
#include "Platform/ui/FileDialogs.h"

#include "Platform/log/Logger.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace tavelo::ui {

namespace {

// Must be owned by a `shared_ptr`, as `desktop` makes it: otherwise `weak_from_this` is empty and
// the chooser's answers are dropped.
class DesktopFileDialogs final : public FileDialogs, public std::enable_shared_from_this<DesktopFileDialogs> {
public:
    explicit DesktopFileDialogs(Chooser chooser) : chooser_(std::move(chooser)) {}

    void save(const std::string& suggestedName, Picked picked) override {
        choose(QFileDialog::AcceptSave, suggestedName, std::move(picked));
    }
    void open(Picked picked) override { choose(QFileDialog::AcceptOpen, "", std::move(picked)); }
    void error(const std::string& title, const std::string& message) override {
        // A count, not a flag, because these can overlap: an error box over a pending chooser goes
        // 1, 2, 1 and `isOpen` stays true.
        ++open_;
        QMessageBox box(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(message));
        box.exec();
        --open_;
    }
    bool isOpen() const override { return open_ > 0; }

private:
    // The desktop's chooser first; Qt's dialog only when it has none.
    void choose(QFileDialog::AcceptMode mode, const std::string& name, Picked picked) {
        if (!chooser_) {
            run(mode, name, std::move(picked));
            return;
        }
        Choice choice;
        choice.save = mode == QFileDialog::AcceptSave;
        choice.title = choice.save ? "Save" : "Open";
        choice.currentName = name;
        // Counted before the call, since the chooser may answer from within it. Each answer takes
        // one off, so it must answer once.
        ++open_;
        // An answer that comes after this object is gone is ignored, and `picked` is then not
        // called.
        std::weak_ptr<DesktopFileDialogs> weak = weak_from_this();
        chooser_(choice, [weak, mode, name, picked = std::move(picked)](ChoiceOutcome outcome, const std::string& uri) {
            auto self = weak.lock();
            if (!self) return;
            // Taken off before `picked` runs, so the callback no longer sees this dialog as open;
            // `run` counts its own.
            --self->open_;
            switch (outcome) {
                case ChoiceOutcome::unavailable: self->run(mode, name, picked); return;
                case ChoiceOutcome::cancelled: picked(std::nullopt); return;
                case ChoiceOutcome::chosen: break;
            }
            // Decodes percent escapes ("a%20b" becomes "a b") and gives an empty string for a URI
            // that is not a file.
            const QString path = QUrl(QString::fromStdString(uri)).toLocalFile();
            if (path.isEmpty()) {
                log::Logger("FileDialogs").error("The chosen file is no local file: " + uri);
                picked(std::nullopt);
                return;
            }
            picked(std::filesystem::path(path.toStdString()));
        });
    }

    void run(QFileDialog::AcceptMode mode, const std::string& name, const Picked& picked) {
        ++open_;
        QFileDialog dialog(nullptr, QString(), QDir::homePath());
        dialog.setAcceptMode(mode);
        // `AnyFile` accepts a name that does not exist yet, which saving needs.
        dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        if (!name.empty()) dialog.selectFile(QString::fromStdString(name));
        const bool accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
        --open_;
        if (accepted) {
            picked(std::filesystem::path(dialog.selectedFiles().front().toStdString()));
        } else {
            picked(std::nullopt);
        }
    }

    Chooser chooser_;
    int open_ = 0;
};

}  // namespace

std::shared_ptr<FileDialogs> FileDialogs::desktop(Chooser chooser) {
    return std::make_shared<DesktopFileDialogs>(std::move(chooser));
}

}  // namespace tavelo::ui
