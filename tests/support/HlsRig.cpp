/*
 * Gives playback tests a local HLS stream: ffmpeg writes segments and a playlist into a temporary
 * folder, and handlers on the loopback server read them from there on each request. A live rig
 * registers its handlers and then starts the encoder, while an ended list is encoded in full
 * before it is served. Tests can refuse requests, freeze the playlist or restart the encoder in
 * between. mutex_ guards the playlist state that handlers and test share, and failure_ keeps the
 * reason when a step fails.
 */
#include "tests/support/HlsRig.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/Wait.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tavelo::test {

using namespace std::chrono_literals;

namespace {

// Handlers exist for seg0 to seg399 only; at two seconds each that covers about 800 seconds of a
// live stream.
constexpr int kMaxSegments = 400;

std::vector<std::string> segmentNames(const std::string& playlist) {
    std::vector<std::string> names;
    std::istringstream lines(playlist);
    std::string line;
    while (std::getline(lines, line)) {
        // A carriage return left on the line would become part of the name, and no handler would
        // match it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() != '#') names.push_back(line);
    }
    return names;
}

}  // namespace

HlsRig::HlsRig(Segments kind, int frequency, int window, int kbps) {
    start(kind, {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(frequency) + ":sample_rate=44100"}, window,
          kbps);
}

// Loops the file without end, so the live stream does not run out. The option stands before -i
// because ffmpeg applies it to the input that follows.
HlsRig::HlsRig(Segments kind, const std::string& file) { start(kind, {"-stream_loop", "-1", "-i", file}); }

void HlsRig::start(Segments kind, std::vector<std::string> input, int window, int kbps) {
    dir_ = makeTempFolder("/tmp/tavelo-hls-", failure_);
    if (dir_.empty()) return;
    const std::string extension = kind == Segments::mpegts ? ".ts" : ".aac";
    // -re reads the input at its own speed. Without it the encoder would run ahead and the live
    // window would race past the player.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re"};
    argv.insert(argv.end(), input.begin(), input.end());
    argv.insert(argv.end(), {"-c:a", "aac", "-b:a", std::to_string(kbps) + "k"});
    if (kind == Segments::mpegts) {
        for (const char* a : {"-f", "hls", "-hls_time", "2", "-hls_list_size"}) argv.emplace_back(a);
        argv.push_back(std::to_string(window));
        // Segments that have left the window are deleted in time, and a request for one then gets
        // a 404. The other branch deletes nothing.
        for (const char* a : {"-hls_flags", "delete_segments", "-hls_segment_type", "mpegts"}) argv.emplace_back(a);
        argv.insert(argv.end(), {"-hls_segment_filename", dir_ + "/seg%d.ts", dir_ + "/index.m3u8"});
    } else {
        for (const char* a : {"-f", "segment", "-segment_time", "2", "-segment_format", "adts", "-segment_list_type",
                              "m3u8", "-segment_list_size"}) {
            argv.emplace_back(a);
        }
        argv.push_back(std::to_string(window));
        for (const char* a : {"-segment_list_flags", "+live"}) argv.emplace_back(a);
        argv.insert(argv.end(), {"-segment_list", dir_ + "/index.m3u8", dir_ + "/seg%d.aac"});
    }

    serve(extension);
    // restartEncoder needs argv_, so it is set first. An ended list leaves it empty, which makes
    // restartEncoder return false there.
    argv_ = std::move(argv);
    restartEncoder();
}

HlsRig::HlsRig(EndedList list) {
    dir_ = makeTempFolder("/tmp/tavelo-hls-", failure_);
    if (dir_.empty()) return;
    // Without -re this runs at full speed and blocks until the list is complete; 10 seconds in
    // segments of 2 make about five files.
    const int code = runChild({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(list.seconds), "-c:a",
                               "aac", "-b:a", "64k", "-f", "hls", "-hls_time", std::to_string(list.segmentSeconds),
                               "-hls_playlist_type", "vod", "-hls_segment_type", "mpegts", "-hls_segment_filename",
                               dir_ + "/seg%d.ts", dir_ + "/index.m3u8"});
    if (code != 0) failure_ = "ffmpeg could not write the list";
    serve(".ts");
}

void HlsRig::serve(const std::string& extension) {
    server_.handle("/live/index.m3u8", [this](const LoopbackHttpServer::RecordedRequest&) {
        if (refusing_) return LoopbackHttpServer::Reply::status(404, "Not Found");
        // Called before the lock is taken, because readPlaylist locks mutex_ itself.
        auto body = readPlaylist();
        std::lock_guard lock(mutex_);
        // A freeze before the first request has nothing to repeat, so that request gets the
        // current list and later ones get it again. Repeats are recorded too, refused requests are
        // not.
        if (frozen_ && !served_.empty()) body = served_.back();
        served_.push_back(body);
        return LoopbackHttpServer::Reply::text(body, "application/vnd.apple.mpegurl");
    });
    for (int i = 0; i < kMaxSegments; ++i) {
        const std::string name = "seg" + std::to_string(i) + extension;
        server_.handle("/live/" + name, [this, name](const LoopbackHttpServer::RecordedRequest&) {
            if (refusing_) return LoopbackHttpServer::Reply::status(404, "Not Found");
            const auto body = fileText(dir_ + "/" + name);
            // fileText gives empty text for a missing file, so a segment not yet written or
            // already deleted becomes a 404.
            if (body.empty()) return LoopbackHttpServer::Reply::status(404, "Not Found");
            return LoopbackHttpServer::Reply::text(body, "video/mp2t");
        });
    }
}

std::size_t HlsRig::segmentRequests(const std::string& name) const {
    return server_.requestsFor("/live/" + name).size();
}

void HlsRig::refuse(bool refusing) { refusing_ = refusing; }

void HlsRig::freeze(bool frozen) {
    std::lock_guard lock(mutex_);
    frozen_ = frozen;
}

bool HlsRig::restartEncoder() {
    if (argv_.empty()) return false;
    endChild(pid_, std::chrono::milliseconds(0));
    ChildOptions options;
    options.stdoutPath = dir_ + "/ffmpeg.log";
    // Appending keeps the messages of earlier encoder runs, which waitForSegments quotes in
    // failure_.
    options.appendStdout = true;
    options.stderrToStdout = true;
    pid_ = startChild(argv_, options);
    if (pid_ < 0) failure_ = std::string("fork: ") + std::strerror(errno);
    return pid_ >= 0;
}

HlsRig::~HlsRig() {
    // The encoder has to end first, or it could write new files into the folder during the
    // removal.
    endChild(pid_, std::chrono::milliseconds(0));
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::string HlsRig::readPlaylist() const {
    const auto text = fileText(dir_ + "/index.m3u8");
    std::lock_guard lock(mutex_);
    // A list caught while ffmpeg rewrites it: hand out the previous one.
    if (text.find("#EXTINF") != std::string::npos && !text.empty() && text.back() == '\n') {
        // Needs a listed segment and a final newline, so the result stays empty until the first
        // segment is listed.
        lastComplete_ = text;
    }
    return lastComplete_;
}

bool HlsRig::waitForSegments(std::size_t count, std::chrono::milliseconds timeout) {
    // Tells an encoder that ended from a window that filled up, since both stop the wait. The pid
    // is tested first because childExited also returns true for a child that was never started, as
    // with an ended list.
    bool ended = false;
    const bool done =
        waitUntil([&] { return (ended = pid_ > 0 && childExited(pid_)) || listedSegments().size() >= count; },
                  timeout, 50ms);
    if (ended) {
        pid_ = -1;
        failure_ = "ffmpeg ended: " + fileText(dir_ + "/ffmpeg.log");
        return false;
    }
    if (done) return true;
    // An earlier reason, such as a folder that could not be made, is kept.
    if (failure_.empty()) failure_ = "no live window in time: " + fileText(dir_ + "/ffmpeg.log");
    return false;
}

std::vector<std::string> HlsRig::listedSegments() const { return segmentNames(readPlaylist()); }

std::vector<std::string> HlsRig::servedPlaylists() const {
    // The copy is made under the lock because a playlist request may be adding to served_.
    std::lock_guard lock(mutex_);
    return served_;
}

}  // namespace tavelo::test
