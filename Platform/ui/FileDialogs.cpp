#include "Platform/ui/FileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace tavelo::ui {

namespace {

class DesktopFileDialogs final : public FileDialogs {
public:
    void save(const std::string& suggestedName, Picked picked) override {
        run(QFileDialog::AcceptSave, suggestedName, std::move(picked));
    }
    void open(Picked picked) override { run(QFileDialog::AcceptOpen, "", std::move(picked)); }
    void error(const std::string& title, const std::string& message) override {
        ++open_;
        QMessageBox box(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(message));
        box.exec();
        --open_;
    }
    bool isOpen() const override { return open_ > 0; }

private:
    void run(QFileDialog::AcceptMode mode, const std::string& name, Picked picked) {
        ++open_;
        QFileDialog dialog(nullptr, QString(), QDir::homePath());
        dialog.setAcceptMode(mode);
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
    int open_ = 0;
};

}  // namespace

std::shared_ptr<FileDialogs> FileDialogs::desktop() { return std::make_shared<DesktopFileDialogs>(); }

}  // namespace tavelo::ui
