/*
 * Starts the application at login through a .desktop file in the user's autostart directory. The
 * file itself is the only state: registering writes it, unregistering deletes it, and status()
 * looks for it. forApplication() builds the command from the running executable, and execLine()
 * turns it into the Exec value that registerItem() writes and refresh() compares.
 */
#include "Platform/system/LoginItem.h"

#include "Platform/foundation/AtomicFile.h"
#include "Platform/foundation/XdgPaths.h"

#include <string_view>
#include <system_error>

namespace tavelo::system {

LoginItem::LoginItem(std::filesystem::path file, std::vector<std::string> command)
    : file_(std::move(file)), command_(std::move(command)) {}

LoginItem LoginItem::forApplication(const std::string& appID, std::vector<std::string> arguments) {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without a readable link, the bare name leaves the lookup to PATH.
    if (ec) exe = "tavelo";
    arguments.insert(arguments.begin(), exe.string());
    return LoginItem(foundation::xdg::configHome() / "autostart" / (appID + ".desktop"), std::move(arguments));
}

// Two layers of escaping apply, first for the quoted argument and then for the string value. The
// argument a$b becomes "a\$b" with its quotes, then "a\\$b" in the file.
std::string LoginItem::execLine(const std::vector<std::string>& command) {
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string line;
    for (const auto& arg : command) {
        if (!line.empty()) line += ' ';
        std::string quoted;
        // An empty argument is written as a pair of quotes, or it would vanish from the command.
        bool needsQuotes = arg.empty();
        for (char c : arg) {
            if (reserved.find(c) != std::string::npos) needsQuotes = true;
            // A single percent sign starts a field code in Exec, so 50% is written as 50%%.
            if (c == '%') {
                // The characters escaped below are all in the reserved list too, so a backslash
                // added here always ends up inside quotes.
                quoted += "%%";
            } else if (c == '"' || c == '`' || c == '$' || c == '\\') {
                quoted += '\\';
                quoted += c;
            } else {
                quoted += c;
            }
        }
        if (needsQuotes) quoted = "\"" + quoted + "\"";
        // The string-value escape applies on top: every backslash doubled.
        std::string escaped;
        for (char c : quoted) {
            if (c == '\\') escaped += '\\';
            escaped += c;
        }
        line += escaped;
    }
    return line;
}

LoginItem::Status LoginItem::status() const {
    std::error_code ec;
    return std::filesystem::is_regular_file(file_, ec) ? Status::enabled : Status::notRegistered;
}

bool LoginItem::registerItem(std::string* error) {
    std::error_code ec;
    // The result is not checked here; the write below decides success.
    std::filesystem::create_directories(file_.parent_path(), ec);
    const std::string entry = "[Desktop Entry]\nType=Application\nName=Tavelo\nExec=" + execLine(command_) +
                              "\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
    return foundation::writeFileAtomically(file_, entry, 0644, error);
}

bool LoginItem::refresh(std::string* error) {
    // No file means the user has not enabled the item, so there is nothing to update and none is
    // created.
    if (status() != Status::enabled) return true;
    const auto read = foundation::readFileLimited(file_, 64 * 1024);
    if (read.status != foundation::FileReadResult::Status::ok) {
        if (error) *error = read.error;
        return false;
    }
    const std::string exec = "Exec=" + execLine(command_);
    std::string entry;
    bool changed = false;
    std::size_t start = 0;
    while (start < read.bytes.size()) {
        std::size_t end = read.bytes.find('\n', start);
        if (end == std::string::npos) end = read.bytes.size();
        const std::string_view line(read.bytes.data() + start, end - start);
        // Only an Exec line that differs is replaced, for example after the executable moved;
        // other lines are copied, which keeps edits made by the user or the desktop.
        if (line.starts_with("Exec=") && line != exec) {
            entry += exec;
            changed = true;
        } else {
            entry += line;
        }
        entry += '\n';
        start = end + 1;
    }
    // An entry that is already current is not rewritten.
    if (!changed) return true;
    return foundation::writeFileAtomically(file_, entry, 0644, error);
}

bool LoginItem::unregisterItem(std::string* error) {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so unregistering twice succeeds.
    std::filesystem::remove(file_, ec);
    if (ec && error) *error = ec.message();
    return !ec;
}

}  // namespace tavelo::system
