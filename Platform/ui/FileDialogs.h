#pragma once
// Save and open dialogs behind an interface, so tests pick the file themselves.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavelo::ui {

class FileDialogs {
public:
    using Picked = std::function<void(std::optional<std::filesystem::path>)>;
    virtual ~FileDialogs() = default;
    // Calls `picked` with the chosen path, or nothing when cancelled.
    virtual void save(const std::string& suggestedName, Picked picked) = 0;
    virtual void open(Picked picked) = 0;
    // An error box with the given title and message.
    virtual void error(const std::string& title, const std::string& message) = 0;
    virtual bool isOpen() const = 0;

    // What the desktop's own chooser is asked.
    struct Choice {
        bool save = false;
        std::string title;
        std::string currentName;
    };
    // unavailable: the desktop has no chooser to ask (Qt's dialog opens instead).
    enum class ChoiceOutcome { chosen, cancelled, unavailable };
    using Chosen = std::function<void(ChoiceOutcome outcome, const std::string& uri)>;
    using Chooser = std::function<void(const Choice& choice, Chosen chosen)>;

    // The desktop's chooser when `chooser` answers, else Qt's dialog; both offer
    // any file (a backup may carry any name).
    static std::shared_ptr<FileDialogs> desktop(Chooser chooser = {});
};

}  // namespace tavelo::ui
