#pragma once
// The desktop's own file chooser, through the FileChooser portal on the shared
// session connection: SaveFile or OpenFile makes a request object, whose
// Response signal carries the user's choice. Main thread.

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace sdbus {
class IProxy;
}

namespace tavelo::dbus {

class Bus;

class FileChooserPortal : public std::enable_shared_from_this<FileChooserPortal> {
public:
    struct Request {
        bool save = false;
        std::string title;
        std::string currentName;  // what a save proposes
    };
    // unavailable: no portal took the request (none on the bus, or it failed).
    enum class Outcome { chosen, cancelled, unavailable };
    // `uri` (a file URI) is set when chosen.
    using Answered = std::function<void(Outcome outcome, const std::string& uri)>;

    // On the session bus; nothing when there is no bus.
    static std::shared_ptr<FileChooserPortal> session();
    explicit FileChooserPortal(std::shared_ptr<Bus> bus);
    ~FileChooserPortal();
    FileChooserPortal(const FileChooserPortal&) = delete;
    FileChooserPortal& operator=(const FileChooserPortal&) = delete;

    // Answers once, on a later turn of the main queue.
    void choose(const Request& request, Answered answered);

private:
    struct Pending;
    void watch(Pending& pending, const std::string& token, const std::string& handle);
    void finish(const std::string& token, Outcome outcome, const std::string& uri);

    std::shared_ptr<Bus> bus_;
    std::unique_ptr<sdbus::IProxy> proxy_;
    std::map<std::string, std::shared_ptr<Pending>> pending_;
    unsigned serial_ = 0;
};

}  // namespace tavelo::dbus
