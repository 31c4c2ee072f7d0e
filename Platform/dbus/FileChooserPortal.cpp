/*
 * Opens the desktop's file dialogs through portal requests on the session bus. Each choose() files
 * its callback under a fresh token, subscribes to the request's Response and then sends the call.
 * The signal and a failed call both post to the main queue and end in finish(), where the first
 * takes the entry and a later one finds none. Callbacks hold the chooser weakly, so a request
 * still open when it is destroyed gets no answer.
 */
#include "Platform/dbus/FileChooserPortal.h"

#include "Platform/dbus/Bus.h"
#include "Platform/dbus/DesktopPortal.h"
#include "Platform/log/Logger.h"
#include "Platform/runtime/MainQueue.h"

#include <sdbus-c++/sdbus-c++.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tavelo::dbus {

namespace {

constexpr const char* kInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

log::Logger& portalLogger() {
    static log::Logger logger("FileChooser");
    return logger;
}

}  // namespace

struct FileChooserPortal::Pending {
    Answered answered;
    std::string handle;
    // Dropping the entry ends its subscriptions. There are two when the portal chose a handle
    // other than the predicted one.
    std::vector<sdbus::Slot> slots;
};

std::shared_ptr<FileChooserPortal> FileChooserPortal::session() {
    std::string error;
    auto bus = Bus::session(&error);
    if (!bus) {
        portalLogger().info("No session bus for the file chooser portal: " + error);
        return nullptr;
    }
    return std::make_shared<FileChooserPortal>(std::move(bus));
}

FileChooserPortal::FileChooserPortal(std::shared_ptr<Bus> bus) : bus_(std::move(bus)) {
    try {
        proxy_ = portal::proxy(*bus_);
    } catch (const sdbus::Error& e) {
        // Not fatal: proxy_ stays null, and choose() then answers unavailable.
        portalLogger().info("No file chooser portal proxy: " + e.getMessage());
    }
}

FileChooserPortal::~FileChooserPortal() = default;

void FileChooserPortal::choose(const Request& request, Answered answered) {
    const std::string token = "tavelo" + std::to_string(::getpid()) + "_" + std::to_string(++serial_);
    auto pending = std::make_shared<Pending>();
    pending->answered = std::move(answered);
    pending_[token] = pending;

    // Needs the chooser to be owned by a shared_ptr; otherwise this is empty and no answer
    // arrives.
    std::weak_ptr<FileChooserPortal> weak = weak_from_this();
    const auto fail = [weak, token](const std::string& why) {
        portalLogger().info("File chooser portal unavailable: " + why);
        rt::post([weak, token] {
            if (auto self = weak.lock()) self->finish(token, Outcome::unavailable, {});
        });
    };
    try {
        // The request's object is known before the call, so its Response cannot be missed.
        std::string sender = bus_->connection().getUniqueName();
        // The portal builds the request path from the caller's unique name and token: for ":1.42",
        // process 4321 and the first request it ends in /request/1_42/tavelo4321_1.
        sender.erase(0, sender.starts_with(':') ? 1 : 0);
        std::replace(sender.begin(), sender.end(), '.', '_');
        watch(*pending, token, std::string(portal::objectPath) + "/request/" + sender + "/" + token);

        // No filter: GTK's chooser refuses a typed path outside it, and a backup may carry any name.
        std::map<std::string, sdbus::Variant> options;
        options["handle_token"] = sdbus::Variant(token);
        options["modal"] = sdbus::Variant(true);
        if (request.save && !request.currentName.empty()) options["current_name"] = sdbus::Variant(request.currentName);
        if (!request.save) options["multiple"] = sdbus::Variant(false);

        // Thrown so that a missing proxy takes the same path as a failed call.
        if (!proxy_) throw sdbus::Error("org.freedesktop.DBus.Error.Failed", "no proxy");
        bus_->callAsync(
            *proxy_, kInterface, request.save ? "SaveFile" : "OpenFile",
            [weak, token, fail](const sdbus::Error* error, sdbus::ObjectPath handle) {
                if (error) {
                    fail(error->getName() + ": " + error->getMessage());
                    return;
                }
                auto self = weak.lock();
                if (!self) return;
                // Older portals name the request themselves.
                const auto it = self->pending_.find(token);
                // The entry may be gone already if the answer came first. The old subscription
                // stays beside the new one, and finish() lets only one of them answer.
                if (it != self->pending_.end() && handle != it->second->handle) self->watch(*it->second, token, handle);
            },
            std::string(), request.title, options);
    } catch (const sdbus::Error& e) {
        fail(e.getName() + ": " + e.getMessage());
    }
}

void FileChooserPortal::watch(Pending& pending, const std::string& token, const std::string& handle) {
    pending.handle = handle;
    std::weak_ptr<FileChooserPortal> weak = weak_from_this();
    pending.slots.push_back(bus_->matchSignal("", handle, kRequestInterface, "Response", [weak, token](sdbus::Message& message) {
        // Starts as a failure, so a message that cannot be read is not taken for a choice. If only
        // the results fail to read, the URI stays empty and the outcome is cancelled as well.
        std::uint32_t response = 2;
        std::map<std::string, sdbus::Variant> results;
        std::string uri;
        try {
            message >> response >> results;
            if (const auto it = results.find("uris"); response == 0 && it != results.end()) {
                const auto uris = it->second.get<std::vector<std::string>>();
                if (!uris.empty()) uri = uris.front();
            }
        } catch (const sdbus::Error& e) {
            portalLogger().error("File chooser portal sent a response that does not read: " + e.getMessage());
        }
        if (response == 2) portalLogger().info("File chooser portal ended without a choice");
        const Outcome outcome = response == 0 && !uri.empty() ? Outcome::chosen : Outcome::cancelled;
        // Not from inside the bus's dispatch: the answer may open windows of its own.
        rt::post([weak, token, outcome, uri] {
            if (auto self = weak.lock()) self->finish(token, outcome, uri);
        });
    }));
}

void FileChooserPortal::finish(const std::string& token, Outcome outcome, const std::string& uri) {
    const auto it = pending_.find(token);
    if (it == pending_.end()) return;
    // Keeps the entry alive through the callback. It leaves the map first, so the callback may
    // call choose() again, and a second answer for this token does nothing.
    const auto pending = it->second;
    pending_.erase(it);
    if (pending->answered) pending->answered(outcome, uri);
}

}  // namespace tavelo::dbus
