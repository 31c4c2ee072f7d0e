#pragma once
// Streaming song recognition against the local song catalog.
//
// A session takes audio as it plays (matchStreamingBuffer, any thread: it only
// copies into a bounded intake) and reports to its delegate on the service's
// worker queue: didFindMatch with the song and where in it the audio is now,
// or didNotFindMatch (with an error when the catalog is missing or broken).
// It keeps matching until it is closed; close() returns at once, and no
// delegate call begins after it returned.
//
// The worker keeps the last 12 s as 16-bit PCM (a change of rate or channels
// empties it). From 6 s held, and then after every 2 s of new audio, it
// fingerprints that window afresh and searches the catalog.

#include "Platform/recognition/CatalogMatcher.h"
#include "Platform/recognition/SongCatalog.h"
#include "Platform/runtime/SerialQueue.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavelo::recognition {

// One recognised song, as the session reports it.
struct RecognitionMatch {
    CatalogSong song;               // without its fingerprint
    double matchOffset = 0;         // seconds into the song, now
    double bitErrorRate = 0;
    double audioSeconds = 0;        // audio the session had received when it matched
};

class RecognitionSessionDelegate {
public:
    virtual ~RecognitionSessionDelegate() = default;
    // Called on the recognition worker, never on the feeding or the main thread.
    virtual void didFindMatch(const RecognitionMatch& match) = 0;
    virtual void didNotFindMatch(const std::optional<std::string>& error) = 0;
};

// The worker queue and the catalog connection that every session shares. The
// catalog is opened on the worker at the first search and opened again when
// the file changes.
class RecognitionService : public std::enable_shared_from_this<RecognitionService> {
public:
    explicit RecognitionService(std::string catalogPath, MatcherOptions options = {});
    ~RecognitionService();
    RecognitionService(const RecognitionService&) = delete;
    RecognitionService& operator=(const RecognitionService&) = delete;

    const std::string& catalogPath() const { return catalogPath_; }
    rt::SerialQueue& queue() { return queue_; }

    // Whether a catalog file is there to search; any thread, no opening.
    bool catalogInstalled() const;
    // Worker only: the current catalog, or nothing and why.
    SongCatalog* catalog(std::string* error);
    const MatcherOptions& matcherOptions() const { return options_; }

private:
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modifiedNs = 0;
        bool operator==(const FileStamp&) const = default;
    };
    std::string catalogPath_;
    MatcherOptions options_;
    std::unique_ptr<SongCatalog> catalog_;
    std::optional<FileStamp> stamp_;
    std::string openError_;
    rt::SerialQueue queue_;
};

class RecognitionSession {
public:
    static constexpr double windowSeconds = 12;
    static constexpr double firstSearchSeconds = 6;
    static constexpr double searchStepSeconds = 2;

    RecognitionSession(std::shared_ptr<RecognitionService> service, std::weak_ptr<RecognitionSessionDelegate> delegate);
    ~RecognitionSession();
    RecognitionSession(const RecognitionSession&) = delete;
    RecognitionSession& operator=(const RecognitionSession&) = delete;

    // 16-bit interleaved PCM; any thread.
    void matchStreamingBuffer(const std::int16_t* samples, std::size_t frames, int sampleRate, int channels);
    void close();

private:
    struct State;
    std::shared_ptr<RecognitionService> service_;
    std::shared_ptr<State> state_;
};

}  // namespace tavelo::recognition
