/*
 * Turns each log call into one length-capped, escaped entry, delivers it to the registered
 * in-memory captures and then hands it to the process's sink. That sink is picked once, on first
 * use, from the environment and the presence of a journal socket. Captures register and unregister
 * themselves under a global mutex that is also held during delivery. Locks nest in one order: the
 * global mutex first, then a capture's own.
 */
#include "Platform/log/Logger.h"

#include "BuildConfig.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

namespace tavelo::log {

namespace {

class StderrSink : public Sink {
public:
    void write(const Entry& e) override {
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "[%s] [%s] %s: %s\n", e.subsystem.c_str(), e.category.c_str(), levelName(e.level),
                     e.message.c_str());
    }

private:
    std::mutex mutex_;
};

class JournalSink : public Sink {
public:
    void write(const Entry& e) override {
        int priority = LOG_INFO;
        switch (e.level) {
            case Level::debug: priority = LOG_DEBUG; break;
            case Level::info: priority = LOG_INFO; break;
            case Level::error: priority = LOG_ERR; break;
            case Level::fault: priority = LOG_CRIT; break;
        }
        // Each field is its own printf-style format, so a percent sign in the message is plain
        // data; nullptr ends the list.
        const int rc = sd_journal_send("MESSAGE=%s", e.message.c_str(), "PRIORITY=%i", priority, "SUBSYSTEM=%s",
                                       e.subsystem.c_str(), "CATEGORY=%s", e.category.c_str(), nullptr);
        // A negative result means the journal did not take the entry, so it goes to stderr instead
        // of being lost.
        if (rc < 0) fallback_.write(e);
    }

private:
    StderrSink fallback_;
};

// Silences only the normal output: captures still get their entries, since Logger::write serves
// them separately.
class NullSink : public Sink {
public:
    void write(const Entry&) override {}
};

std::mutex& captureMutex() {
    static std::mutex& m = *new std::mutex;  // never destroyed: threads may log during exit
    return m;
}
// Hold captureMutex() for as long as the returned list is in use.
std::vector<MemorySink*>& captures() {
    static std::vector<MemorySink*>& c = *new std::vector<MemorySink*>;
    return c;
}

}  // namespace

const char* levelName(Level level) {
    switch (level) {
        case Level::debug: return "debug";
        case Level::info: return "info";
        case Level::error: return "error";
        case Level::fault: return "fault";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "info";
}

std::shared_ptr<Sink> defaultSink() {
    // Never destroyed, like the loggers: worker threads may still log during exit.
    static const std::shared_ptr<Sink>& sink = *new std::shared_ptr<Sink>([] () -> std::shared_ptr<Sink> {
        // Read once, during the static's initialization: later changes to the variable have no
        // effect. Unset or any other value goes on to the socket check.
        const char* mode = std::getenv("TAVELO_LOG");
        if (mode && std::strcmp(mode, "off") == 0) return std::make_shared<NullSink>();
        if (mode && std::strcmp(mode, "stderr") == 0) return std::make_shared<StderrSink>();
        struct stat st {};
        if (::stat("/run/systemd/journal/socket", &st) == 0) return std::make_shared<JournalSink>();
        return std::make_shared<StderrSink>();
    }());
    return sink;
}

Logger::Logger(std::string category) : subsystem_(TAVELO_APP_ID), category_(std::move(category)) {}
Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

std::string escapedControlCharacters(std::string_view message) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        // Unsigned, because a plain char may be negative from 0x80 up, which would break the range
        // checks and the hex indexing.
        const auto c = static_cast<unsigned char>(message[i]);
        // C1 controls (U+0080 to U+009F) arrive as C2 80 to C2 9F.
        const bool c1 = c == 0xc2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(message[i + 1]) <= 0x9f;
        // The bidirectional embeddings, overrides (U+202A to U+202E) and isolates
        // (U+2066 to U+2069) arrive as E2 80 AA to AE and E2 81 A6 to A9: raw, they
        // turn what follows on the line around in a reader's terminal.
        const auto next = [&](std::size_t k) { return i + k < message.size() ? static_cast<unsigned char>(message[i + k]) : 0; };
        // Past the end next() gives 0, which fits neither range, so a truncated sequence is copied
        // as it is.
        const bool bidi = c == 0xe2 && ((next(1) == 0x80 && next(2) >= 0xaa && next(2) <= 0xae) ||
                                        (next(1) == 0x81 && next(2) >= 0xa6 && next(2) <= 0xa9));
        if (c1) {
            const auto code = static_cast<unsigned char>(message[++i]);
            out += "\\u00";
            out += hex[code >> 4];
            out += hex[code & 0xf];
        } else if (bidi) {
            // Rebuilds the code point from the low six bits of both continuation bytes: E2 81 A6
            // gives 0x2000 + (1 << 6) + 0x26 = 0x2066.
            const unsigned code = 0x2000u + ((next(1) & 0x3fu) << 6) + (next(2) & 0x3fu);
            // Skips the two continuation bytes; the loop's own increment passes the lead byte.
            i += 2;
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(code >> shift) & 0xf];
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            // NUL becomes \x00 here, so the sinks' c_str() calls still reach the end of the
            // message.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string cappedMessage(std::string_view message) {
    if (message.size() <= kMaxLoggedMessageBytes) return std::string(message);
    // Example: in 3000 bytes with a three-byte character at 2047, byte 2048 is a continuation, so
    // the cut moves back to 2047 and 953 bytes are reported as cut.
    std::size_t cut = kMaxLoggedMessageBytes;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xc0) == 0x80) --cut;
    return std::string(message.substr(0, cut)) + " \u2026 (" + std::to_string(message.size() - cut) + " bytes cut)";
}

void Logger::write(Level level, const std::string& message) const {
    // Messages carry outside texts (station names, stream titles): a line break,
    // terminal escape or NUL must not forge or cut a line in any sink, and a huge
    // one must not flood the journal.
    Entry entry{subsystem_, category_, level, escapedControlCharacters(cappedMessage(message))};
    {
        // Held through delivery so that no capture can be destroyed halfway. A capture's write()
        // must therefore not log, as that would lock this mutex again.
        std::lock_guard lock(captureMutex());
        for (auto* capture : captures()) capture->write(entry);
    }
    defaultSink()->write(entry);
}

MemorySink::MemorySink() {
    std::lock_guard lock(captureMutex());
    captures().push_back(this);
}

MemorySink::~MemorySink() {
    std::lock_guard lock(captureMutex());
    // Once this lock is obtained no delivery is running, and later ones no longer find this
    // object.
    std::erase(captures(), this);
}

void MemorySink::write(const Entry& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
}

std::vector<Entry> MemorySink::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> MemorySink::messages(const std::string& category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_)
        if (category.empty() || e.category == category) out.push_back(e.message);
    return out;
}

bool MemorySink::contains(const std::string& fragment, const std::string& category) const {
    // messages() locks and returns a copy, so this method must not hold mutex_ itself.
    for (const auto& m : messages(category))
        if (m.find(fragment) != std::string::npos) return true;
    return false;
}

void MemorySink::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace tavelo::log
