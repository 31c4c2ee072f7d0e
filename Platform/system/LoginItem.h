#pragma once
// Launch at login: the program's XDG autostart entry.

#include <filesystem>
#include <string>
#include <vector>

namespace tavelo::system {

class LoginItem {
public:
    enum class Status { enabled, notRegistered };

    // `file`: the autostart entry; `command`: the program and its arguments.
    LoginItem(std::filesystem::path file, std::vector<std::string> command);
    // $XDG_CONFIG_HOME/autostart/<appID>.desktop running this executable with `arguments`.
    static LoginItem forApplication(const std::string& appID, std::vector<std::string> arguments = {});

    Status status() const;
    bool registerItem(std::string* error = nullptr);
    bool unregisterItem(std::string* error = nullptr);
    // A registered entry that runs another command (written by an older version,
    // or before the program moved) gets this one; its other lines stay as the
    // user left them. A missing entry stays missing.
    bool refresh(std::string* error = nullptr);
    const std::filesystem::path& file() const { return file_; }

    // The Exec value for these arguments: quoted per the Desktop Entry rules
    // ("%" doubled, reserved characters inside double quotes, backslashes doubled).
    static std::string execLine(const std::vector<std::string>& command);

private:
    std::filesystem::path file_;
    std::vector<std::string> command_;
};

}  // namespace tavelo::system
