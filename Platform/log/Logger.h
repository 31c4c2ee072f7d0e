#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::log {

enum class Level { debug, info, error, fault };

const char* levelName(Level level);

struct Entry {
    std::string subsystem;
    std::string category;
    Level level;
    std::string message;
};

// Where log lines go. write() may be called from any thread.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const Entry& entry) = 0;
};

// The process's sink: journald when a journal socket exists, else stderr.
// TAVELO_LOG=stderr forces stderr; TAVELO_LOG=off silences output.
std::shared_ptr<Sink> defaultSink();

// The message with each control character (C0, DEL, C1) and each bidirectional
// embedding, override or isolate (U+202A to U+202E, U+2066 to U+2069) written
// as a visible backslash escape (a line break as n, ESC as x1b, U+0085 as u0085,
// U+202E as u202e after the backslash); every logged line passes through it.
std::string escapedControlCharacters(std::string_view message);

// A line quotes at most this many bytes of its message (cut at a character
// boundary, the rest counted): callers over D-Bus may send a megabyte.
inline constexpr std::size_t kMaxLoggedMessageBytes = 2048;

// The message as a line quotes it: at most kMaxLoggedMessageBytes of it, then
// " … (N bytes cut)" when longer.
std::string cappedMessage(std::string_view message);

// A logger for one category, with the application identifier as subsystem.
class Logger {
public:
    explicit Logger(std::string category);
    Logger(std::string subsystem, std::string category);

    void debug(const std::string& message) const { write(Level::debug, message); }
    void info(const std::string& message) const { write(Level::info, message); }
    void error(const std::string& message) const { write(Level::error, message); }
    void fault(const std::string& message) const { write(Level::fault, message); }
    void write(Level level, const std::string& message) const;

    const std::string& category() const { return category_; }
    const std::string& subsystem() const { return subsystem_; }

private:
    std::string subsystem_;
    std::string category_;
};

// Captures every line written while it exists (in addition to the normal
// output), for tests that check log texts.
class MemorySink : public Sink {
public:
    MemorySink();
    ~MemorySink() override;
    MemorySink(const MemorySink&) = delete;
    MemorySink& operator=(const MemorySink&) = delete;

    void write(const Entry& entry) override;
    std::vector<Entry> entries() const;
    // Messages, optionally of one category only.
    std::vector<std::string> messages(const std::string& category = {}) const;
    bool contains(const std::string& fragment, const std::string& category = {}) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace tavelo::log
