/*
 * Reads an audio stream over HTTP, takes out ICY headers and titles, and passes on the audio as
 * raw packets or decoded PCM. A block goes from a transfer callback through takeBlock(), or the
 * retry path's chunks, to processBlockLocked(), processBodyLocked() and the parser, whose listener
 * ends in packetsLocked(). Shared state sits behind streamLock_, which methods ending in Locked
 * expect to be held. Session numbers tell a callback whether its connection is still current; the
 * epoch tells a pending reconnect whether a stop or restart came first. An early connection queues
 * its blocks until adoptEarly() supplies a parser.
 */
#include "Tavelo/engine/source/DirectStreamFeeder.h"

#include "Tavelo/engine/source/StreamFormatDetection.h"
#include "Tavelo/engine/source/StreamMetadataParser.h"
#include "Tavelo/model/AppLogging.h"

#include <algorithm>
#include <chrono>

namespace tavelo {

namespace {

const log::Logger& feederLog() {
    static const log::Logger& logger = *new log::Logger(makeLogger("StreamFeeder"));  // never destroyed: threads log at exit
    return logger;
}

// Looks at this one block only: a prefix split over two blocks is not found, and a block shorter
// than the prefix gives false.
bool beginsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(), [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
}

// A view, not a copy: it is valid only as long as the memory behind block.
std::span<const std::uint8_t> asBytes(std::string_view block) {
    return {reinterpret_cast<const std::uint8_t*>(block.data()), block.size()};
}

// Substring match, so "audio/x-mpegurl" and "application/vnd.apple.mpegurl" both count. The search
// is case-sensitive.
bool isHLSMime(const std::string& mime) {
    return mime.find("mpegurl") != std::string::npos || mime.find("vnd.apple") != std::string::npos;
}

// A missing, unreadable, zero or negative value gives nullopt, and the callers then leave the
// demultiplexer's interval untouched. "16000" gives 16000, "0" gives nullopt.
std::optional<std::int64_t> metaIntOf(const net::ResponseHead& head) {
    const auto value = head.header("icy-metaint");
    if (!value) return std::nullopt;
    const auto parsed = parseDecimal(*value);
    if (!parsed || *parsed <= 0) return std::nullopt;
    return parsed;
}

}  // namespace

// The retry path hands the parser fixed 4096-byte chunks, as a byte-by-byte reader would.
struct DirectStreamFeeder::RetryChunks {
    // Bytes gathered towards the next full chunk; a clean end of the transfer flushes the
    // remainder.
    std::vector<std::uint8_t> chunk;
    // Counts bytes handed on for processing, not bytes received, so it matches the declared length
    // only after the last partial chunk has gone through.
    std::uint64_t total = 0;
    std::optional<std::uint64_t> declaredLength;
};

// The feeder has to live in a shared_ptr, because the transfer callbacks are built from
// weak_from_this(). A null client selects the shared one.
std::shared_ptr<DirectStreamFeeder> DirectStreamFeeder::create(net::HttpClient* client) {
    return std::shared_ptr<DirectStreamFeeder>(new DirectStreamFeeder(client ? *client : net::HttpClient::shared()));
}

DirectStreamFeeder::DirectStreamFeeder(net::HttpClient& client) : client_(client) {}

DirectStreamFeeder::~DirectStreamFeeder() {
    // The transfers hold the feeder weakly and would stop at their next message;
    // cancel them now so that no connection outlives its reader.
    task_.cancel();
    bytesTask_.cancel();
}

// Call this before each start: stop() clears both handlers, and only this call clears the HLS
// verdict. If both are set, packetsLocked() uses the raw one. The PCM decoder is created when a
// format arrives, so a PCM handler set after that waits for the next format.
void DirectStreamFeeder::setHandlers(RawPacketHandler rawHandler, PcmBufferHandler handler) {
    std::lock_guard lock(streamLock_);
    rawHandler_ = std::move(rawHandler);
    handler_ = std::move(handler);
    rejectedAsHLS_ = false;
}

// Set it before the start, because makeRequest() asks the server for titles only if a handler is
// present. It runs with streamLock_ held, so a slow handler holds up stop() and the getters.
void DirectStreamFeeder::setOnMetadata(MetadataHandler handler) {
    std::lock_guard lock(streamLock_);
    onMetadata_ = std::move(handler);
}

void DirectStreamFeeder::setOnMetadataRejected(std::function<void()> handler) {
    std::lock_guard lock(streamLock_);
    onMetadataRejected_ = std::move(handler);
}

// Survives stop(), unlike the packet handlers, and is called without the lock.
void DirectStreamFeeder::setOnStreamEnd(StreamEndHandler handler) {
    std::lock_guard lock(streamLock_);
    onStreamEnd_ = std::move(handler);
}

// Read when a request is built and again when a retry starts; a transfer already running keeps its
// timeout.
void DirectStreamFeeder::setContinuous(bool continuous) {
    std::lock_guard lock(streamLock_);
    continuous_ = continuous;
}

bool DirectStreamFeeder::continuous() const {
    std::lock_guard lock(streamLock_);
    return continuous_;
}

// 0 until the parser reports a format list, and again after stop() or a retry's reset.
double DirectStreamFeeder::sbrOutputRate() const {
    std::lock_guard lock(streamLock_);
    return sbrOutputRate_;
}

bool DirectStreamFeeder::rejectedAsHLS() const {
    std::lock_guard lock(streamLock_);
    return rejectedAsHLS_;
}

// True only while the end is still waiting in the hold; adoptEarly() takes it out and this turns
// false.
bool DirectStreamFeeder::earlyConnectionEnded() const {
    std::lock_guard lock(streamLock_);
    return early_ && early_->end.has_value();
}

// Counts the current connection's processed bytes. Blocks waiting in the early hold are not
// included until adoptEarly() feeds them.
std::uint64_t DirectStreamFeeder::bytesReceived() const {
    std::lock_guard lock(streamLock_);
    return bytesReceived_;
}

// Reads onMetadata_ and continuous_, so the caller holds streamLock_.
net::Request DirectStreamFeeder::makeRequest(const std::string& url, const net::HeaderList& headers) const {
    net::Request request;
    request.url = url;
    request.headers = headers;
    request.headers.emplace_back("Icy-MetaData", onMetadata_ ? "1" : "0");
    request.idleTimeout = std::chrono::seconds(10);
    // The 30 second total would cut off a continuous stream in mid-play; that one passes 0 and
    // keeps the 10 second idle limit.
    request.totalTimeout = continuous_ ? std::chrono::milliseconds(0) : std::chrono::seconds(30);
    request.useCookies = true;
    // An error page holds no audio: end the stream with the status instead of
    // feeding the page to the parser and waiting for the stall watchdog.
    request.failOnHttpError = true;
    return request;
}

// Only builds the parser; no listener runs until parse() or finish(), so callers may open one
// without the lock. The listener captures a plain this, which holds because the feeder owns the
// parser.
std::unique_ptr<audio::AudioStreamParser> DirectStreamFeeder::openParser(audio::FileTypeHint hint) {
    audio::AudioStreamParser::Listener listener;
    // The parser calls these synchronously from parse(), inside streamLock_.
    // The first format, and a new codec mid-stream: its packets get their own
    // format (and, in PCM mode, a new decoder).
    listener.onDataFormat = [this, codec = std::uint32_t(0)](const audio::StreamFormat& format) mutable {
        // codec belongs to this one parser and starts at 0. If onFormatList has already chosen a
        // format, the first report here therefore leaves that choice alone; a later report changes
        // it only when the codec differs.
        if (!sourceFormat_ || (codec != 0 && format.formatId != codec)) setUpFormatsLocked(format);
        codec = format.formatId;
    };
    listener.onFormatList = [this](std::span<const audio::StreamFormat> list) {
        if (list.empty()) return;
        const audio::StreamFormat* best = &list.front();
        // Picks the highest sample rate, the first one on a tie: from 22050, 44100 and 44100 it
        // takes the second entry.
        for (const auto& item : list) {
            if (item.sampleRate > best->sampleRate) best = &item;
        }
        sbrOutputRate_ = best->sampleRate;
        setUpFormatsLocked(*best);
    };
    listener.onPackets = [this](const std::uint8_t* bytes, std::size_t byteCount,
                                std::span<const audio::PacketDescription> descriptions) {
        packetsLocked(bytes, byteCount, descriptions);
    };
    return std::make_unique<audio::AudioStreamParser>(hint, std::move(listener));
}

// Expects a new or stopped feeder: without an epoch, openRequest() does not reset the ICY state,
// source format or converter.
void DirectStreamFeeder::start(const std::string& url, const net::HeaderList& headers, const std::string& mime) {
    open(url, headers, mime, std::nullopt);
}

// Connects before the stream's type is known. No parser exists yet, so blocks are queued until
// adoptEarly(). onAnswer is moved out before it is called, so it runs at most once; stop() or a
// new start gives it an empty answer.
void DirectStreamFeeder::startEarly(const std::string& url, const net::HeaderList& headers,
                                    EarlyPlaylistTest isPlaylist, std::size_t playlistLimit,
                                    EarlyAnswerHandler onAnswer) {
    EarlyConnectionHold hold;
    hold.isPlaylist = std::move(isPlaylist);
    hold.playlistLimit = playlistLimit;
    hold.onAnswer = std::move(onAnswer);
    open(url, headers, {}, std::move(hold));
}

// The lock covers only the building of the request; openRequest() takes it again for the switch to
// the new connection.
void DirectStreamFeeder::open(const std::string& url, const net::HeaderList& headers, const std::string& mime,
                              std::optional<EarlyConnectionHold> early) {
    net::Request request;
    {
        std::lock_guard lock(streamLock_);
        request = makeRequest(url, headers);
    }
    openRequest(std::move(request), mime, std::move(early), std::nullopt);
}

// Makes a new connection the current one and starts its transfer. A given epoch marks a reconnect
// decided earlier: it goes ahead only if the epoch is unchanged, and it clears the old
// connection's parsing state first.
void DirectStreamFeeder::openRequest(net::Request request, const std::string& mime,
                                     std::optional<EarlyConnectionHold> early, std::optional<std::uint64_t> epoch) {
    const auto hint = fileTypeHint(mime);
    // An early connection gets its parser in adoptEarly(), once the MIME type is known.
    auto parser = early ? nullptr : openParser(hint);
    std::unique_ptr<audio::AudioStreamParser> previous;
    std::uint64_t connection;
    EarlyAnswerHandler unanswered;
    {
        std::lock_guard lock(streamLock_);
        if (epoch && *epoch != epoch_) return;  // stopped or restarted since the reopen was decided
        // The replaced early connection still owes its owner an answer. It is taken out here and
        // given after the lock is released.
        if (early_) unanswered = std::exchange(early_->onAnswer, nullptr);
        ++epoch_;
        // Must come before the new parser and the detection flag are stored, because the reset
        // clears both. The old parser is kept in previous so that it is destroyed outside the
        // lock.
        if (epoch) previous = resetForRetryLocked();
        streamID_ = std::move(parser);
        needsFormatDetection_ = hint == audio::FileTypeHint::none;
        // Kept for the retry path and for the single reconnect in takeEnd(), which both send the
        // same request again.
        pendingRequest_ = request;
        pendingMime_ = mime;
        // Each connection counts its own bytes: a restarted feeder must still see
        // a short end or an ICY status line at the start of its body.
        bytesReceived_ = 0;
        declaredLength_.reset();
        // Each connection gets a fresh number, and 0 in session_ means none. It is stored before
        // the transfer starts, so even the first callback finds its own number, while callbacks of
        // an older connection see a mismatch and stop.
        connection = nextConnection_++;
        session_ = connection;
        task_ = {};
        early_ = std::move(early);
        earlyAdopted_ = false;
    }
    previous.reset();
    if (unanswered) unanswered({});
    // Started outside the lock: the network thread may already be waiting for it.
    auto transfer = client_.stream(std::move(request), dataTaskHandler(connection));
    // The transfer may have sent messages, or even ended, before its handle arrives here. The
    // handle is kept only if the connection is still current.
    std::lock_guard lock(streamLock_);
    if (session_ == connection) {
        task_ = transfer;
    } else {
        transfer.cancel();  // a stop() came in between
    }
}

// Turns the held connection into the playing one: installs a parser, then feeds the queued blocks
// in order on the calling thread. False means there was nothing usable to adopt and the caller has
// to connect itself; true also covers a stop or an end during the feeding.
bool DirectStreamFeeder::adoptEarly(const std::string& mime) {
    const auto hint = fileTypeHint(mime);
    auto parser = openParser(hint);
    std::uint64_t connection;
    net::TransferHandle transfer;
    {
        std::lock_guard lock(streamLock_);
        // unusable is set for a playlist answer, an HLS type or a hold that ran over its limit. In
        // each case the audio is absent or incomplete.
        if (!early_ || early_->unusable || session_ == 0) return false;
        connection = session_;
        transfer = task_;
        streamID_ = std::move(parser);
        needsFormatDetection_ = hint == audio::FileTypeHint::none;
        pendingMime_ = mime;
        // Allows takeEnd() one reconnect if this connection fails before its first byte.
        earlyAdopted_ = true;
    }
    // Blocks that arrive meanwhile join the queue; the hold ends only once it is empty,
    // so the order of the bytes is kept.
    for (;;) {
        std::string block;
        std::optional<net::Error> end;
        {
            std::lock_guard lock(streamLock_);
            if (session_ != connection || !early_) return true;  // stopped or restarted meanwhile
            // The hold is removed under the same lock that found the queue empty. No block can
            // slip in between, and the next one goes straight to takeBlock().
            if (early_->blocks.empty()) {
                end = std::move(early_->end);
                early_.reset();
                if (!end) return true;
            } else {
                block = std::move(early_->blocks.front());
                early_->blocks.pop_front();
                // Lowering the count makes room for blocks that arrive during the feeding;
                // otherwise the hold could reach its limit although the queue is draining.
                early_->bytes -= block.size();
            }
        }
        // An end that arrived during the hold is handled only after the last queued block, as on a
        // direct connection.
        if (end) {
            takeEnd(connection, *end);
            return true;
        }
        // This thread is not inside the transfer's callback, so returning false would not stop the
        // transfer; it has to be cancelled explicitly.
        if (!takeBlock(connection, block)) {
            transfer.cancel();
            return true;
        }
    }
}

// Builds the callbacks of a normal or early connection. They hold the feeder weakly and compare
// their number with session_ under the lock, so messages that come after stop() or a restart have
// no effect.
net::StreamHandler DirectStreamFeeder::dataTaskHandler(std::uint64_t connection) {
    std::weak_ptr<DirectStreamFeeder> weak = weak_from_this();
    net::StreamHandler handler;
    handler.onResponse = [weak, connection](const net::ResponseHead& head) {
        auto self = weak.lock();
        if (!self) return false;
        EarlyAnswerHandler onAnswer;
        // Called only after the lock is released, so the owner's handler can call back into the
        // feeder, for example adoptEarly().
        const auto answered = [&](bool proceed) {
            if (onAnswer) onAnswer(EarlyAnswer{head, {}});
            return proceed;
        };
        std::unique_lock lock(self->streamLock_);
        if (self->session_ != connection) return false;
        if (auto& early = self->early_) {
            if (early->isPlaylist && early->isPlaylist(head)) {
                // A playlist: its body is the answer, and this connection ends with it.
                early->unusable = true;
                early->playlist.emplace(EarlyAnswer{head, {}});
                return true;
            }
            onAnswer = std::exchange(early->onAnswer, nullptr);
            if (isHLSMime(head.mimeType)) {
                // Not the stream: the owner starts the HLS reader instead.
                early->unusable = true;
                // Unlocked first because the answer runs the owner's handler. rejectedAsHLS_ stays
                // as it is here; the owner learns the type from the head in the answer.
                lock.unlock();
                return answered(false);
            }
        }
        if (isHLSMime(head.mimeType)) {
            feederLog().info("Stream is HLS - tap-less recognition not supported");
            self->rejectedAsHLS_ = true;
            return false;
        }
        // Set before the first body byte, because the interval between metadata blocks is counted
        // from the start of the audio.
        if (const auto metaInt = metaIntOf(head)) {
            self->icy_.setMetaInt(*metaInt);
            feederLog().info("ICY metaint: " + std::to_string(*metaInt));
        }
        // takeEnd() compares this with the received bytes to tell a complete file from a
        // broken-off stream.
        self->declaredLength_ = head.expectedContentLength();
        lock.unlock();
        return answered(true);
    };
    handler.onData = [weak, connection](std::string_view data) {
        auto self = weak.lock();
        if (!self) return false;
        {
            std::unique_lock lock(self->streamLock_);
            if (self->session_ != connection) return false;
            if (auto& early = self->early_; early && early->playlist) {
                auto& body = early->playlist->body;
                // Takes only what fits. With a limit of 65536 and 60000 bytes held, a block of
                // 8000 adds 5536; the limit is then reached, the answer goes out and the transfer
                // stops. The size stays below the limit between blocks, so the subtraction cannot
                // wrap.
                body.append(data.substr(0, early->playlistLimit - body.size()));
                if (body.size() < early->playlistLimit) return true;
                auto answer = std::move(*early->playlist);
                early->playlist.reset();
                auto onAnswer = std::exchange(early->onAnswer, nullptr);
                lock.unlock();
                if (onAnswer) onAnswer(std::move(answer));
                return false;
            }
            if (auto& early = self->early_) {
                // A hold that would pass the limit is given up as a whole, since a gap in the
                // bytes would damage the stream. adoptEarly() then returns false.
                if (early->unusable || early->bytes + data.size() > earlyHoldLimit) {
                    early->unusable = true;
                    return false;
                }
                early->bytes += data.size();
                early->blocks.emplace_back(data);
                return true;
            }
        }
        // The lock has been released; takeBlock() takes it again and repeats the session check.
        return self->takeBlock(connection, data);
    };
    handler.onComplete = [weak, connection](const net::Error& error) {
        auto self = weak.lock();
        if (!self) return;
        {
            std::unique_lock lock(self->streamLock_);
            if (self->session_ != connection) return;
            if (auto& early = self->early_) {
                // Kept for adoptEarly(), which passes it to takeEnd() after the queued blocks.
                early->end = error;
                // A playlist body ends here; a request that failed has no head to tell.
                EarlyAnswer answer;
                if (early->playlist) {
                    answer = std::move(*std::exchange(early->playlist, std::nullopt));
                    // Set only for a playlist that ended below its limit; it is true if the
                    // transfer had no error. A body cut at the limit is answered from onData and
                    // does not come through here.
                    answer.whole = error.ok();
                }
                // Empty if the head was already answered, so a normal end after that calls
                // nothing.
                auto onAnswer = std::exchange(early->onAnswer, nullptr);
                lock.unlock();
                if (onAnswer) onAnswer(std::move(answer));
                return;
            }
        }
        self->takeEnd(connection, error);
    };
    return handler;
}

// Feeds one block of the normal connection to the parser; false tells the caller to stop the
// transfer. It is called by the transfer's callback and by adoptEarly().
bool DirectStreamFeeder::takeBlock(std::uint64_t connection, std::string_view data) {
    const auto block = asBytes(data);
    BlockOutcome outcome;
    {
        std::unique_lock lock(streamLock_);
        if (session_ != connection) return false;
        // Tested only before any byte has been counted, so "ICY " later in the audio does not
        // start a retry.
        if (bytesReceived_ == 0 && beginsWith(block, "ICY ")) {
            // A server answering with an ICY status line inside the body: read it
            // again on the retry path, which strips such a header.
            session_ = 0;
            auto request = pendingRequest_;
            const auto mime = pendingMime_;
            if (request) {
                auto task = std::exchange(task_, {});
                auto parser = resetForRetryLocked();
                // Read under the lock together with the decision. If stop() runs before
                // startRetry() takes the lock again, the numbers differ and the retry is dropped.
                const auto epoch = epoch_;
                lock.unlock();
                // The cancel and the parser's destruction happen outside the lock, so callbacks
                // waiting for it are not held up.
                task.cancel();
                parser.reset();
                startRetry(std::move(*request), mime, epoch);
                return false;
            }
            outcome = processBlockLocked(block);
        } else {
            bytesReceived_ += block.size();
            outcome = processBlockLocked(block);
        }
        if (outcome.failure) session_ = 0;  // the completion must not end it twice
    }
    if (outcome.failure) {
        feederLog().error("Stream task failed: " + outcome.failure->message);
        // Called without the lock, because the owner's end handler may stop or restart the feeder.
        endStream(std::move(outcome.failure));
        return false;
    }
    return !outcome.cancel;
}

// Decides what a finished connection means. The order matters: errors first, then a complete file,
// then a suspiciously short body that is worth a retry, and last a plain end. Clearing session_ at
// the top makes sure one connection is ended only once.
void DirectStreamFeeder::takeEnd(std::uint64_t connection, const net::Error& error) {
    std::unique_lock lock(streamLock_);
    if (session_ != connection) return;
    session_ = 0;
    task_ = {};
    const auto received = bytesReceived_;
    auto request = pendingRequest_;
    const auto mime = pendingMime_;
    // Read and cleared in one step, so the extra reconnect is available once per adoption.
    const bool adopted = std::exchange(earlyAdopted_, false);
    if (!error.ok()) {
        const auto epoch = epoch_;
        lock.unlock();
        // A cancelled transfer reports no stream end.
        if (error.kind == net::ErrorKind::cancelled) return;
        if (adopted && received == 0 && request) {
            // The early connection was turned away before its first byte (a server
            // that takes one listener at a time, still counting our last one): connect
            // once more on our own.
            feederLog().info("Early connection failed (" + error.message + ") - connecting again");
            openRequest(std::move(*request), mime, std::nullopt, epoch);
            return;
        }
        feederLog().error("Stream task failed: " + error.message);
        endStream(error);
        return;
    }
    // Checked before the short-end rule, so a tiny but complete file is not fetched again: 300
    // bytes declared and 300 received finish here. An empty body does not count as a whole file.
    const bool wholeFile = received > 0 && declaredLength_ && received == *declaredLength_;
    if (wholeFile) {
        // Flushes the parser before the end is reported, so the last packets reach the handler
        // ahead of the end event.
        finishParsingLocked();
        lock.unlock();
        endStream(std::nullopt, true);
        return;
    }
    // A body this short, without a matching declared length, is read once more on the retry path.
    // That path ends the stream itself and does not come back here, so it cannot loop.
    if (received >= 1 && received <= shortEndLimit && request) {
        auto parser = resetForRetryLocked();
        const auto epoch = epoch_;
        lock.unlock();
        parser.reset();
        feederLog().info("Short EOF (" + std::to_string(received) +
                         "B) - retrying with bytes(for:) for HTTP/1.0 compat");
        startRetry(std::move(*request), mime, epoch);
        return;
    }
    lock.unlock();
    endStream(std::nullopt);
}

// Clears what was learned from the old connection but keeps handlers, pending request and epoch.
// The old parser is returned rather than destroyed, so that the caller can let it go after
// unlocking.
std::unique_ptr<audio::AudioStreamParser> DirectStreamFeeder::resetForRetryLocked() {
    auto parser = std::move(streamID_);
    converter_.reset();
    sourceFormat_.reset();
    needsFormatDetection_ = false;
    formatDetectBuffer_.reset();
    sbrOutputRate_ = 0;
    icy_.reset();
    icyHeader_.reset();
    bytesReceived_ = 0;
    declaredLength_.reset();
    return parser;
}

// Sends the same request again, read through retryHandler(). It has its own session number in
// bytesSession_, separate from session_, which the callers have already set to 0.
void DirectStreamFeeder::startRetry(net::Request request, const std::string& mime, std::uint64_t epoch) {
    // Sniffing is off on this path: the parser works with the MIME type's hint or none.
    auto parser = openParser(fileTypeHint(mime));
    // Used only to compare addresses, not to reach the parser, which stop() may have moved out and
    // destroyed by then.
    auto* opened = parser.get();
    std::uint64_t connection;
    {
        std::lock_guard lock(streamLock_);
        if (epoch_ != epoch) return;  // stopped since the retry was decided
        streamID_ = std::move(parser);
        // Chosen again, because setContinuous() may have been called since the request was built.
        request.totalTimeout = continuous_ ? std::chrono::milliseconds(0) : std::chrono::seconds(30);
        connection = nextConnection_++;
        bytesSession_ = connection;
        bytesTask_ = {};
    }
    auto transfer = client_.stream(std::move(request), retryHandler(connection, std::make_shared<RetryChunks>()));
    std::lock_guard lock(streamLock_);
    if (streamID_.get() == opened && bytesSession_ == connection) {
        bytesTask_ = transfer;
    } else {
        transfer.cancel();
    }
}

// Builds the retry path's callbacks. They share the chunk buffer and the process step, which feeds
// full chunks during the transfer and the remainder at its end.
net::StreamHandler DirectStreamFeeder::retryHandler(std::uint64_t connection, std::shared_ptr<RetryChunks> chunks) {
    std::weak_ptr<DirectStreamFeeder> weak = weak_from_this();
    // Processes one chunk; false when the transfer is to stop.
    auto process = [weak, connection, chunks](std::span<const std::uint8_t> chunk) {
        auto self = weak.lock();
        if (!self) return false;
        BlockOutcome outcome;
        {
            std::lock_guard lock(self->streamLock_);
            if (self->bytesSession_ != connection) return false;
            chunks->total += chunk.size();
            self->bytesReceived_ += chunk.size();
            outcome = self->processBlockLocked(chunk);
            // Clearing the number here keeps onComplete from reporting a second end.
            if (outcome.failure) self->bytesSession_ = 0;
        }
        if (outcome.failure) {
            feederLog().error("bytes(for:) failed: " + outcome.failure->message);
            self->endStream(std::move(outcome.failure));
            return false;
        }
        return !outcome.cancel;
    };
    net::StreamHandler handler;
    handler.onResponse = [weak, connection, chunks](const net::ResponseHead& head) {
        auto self = weak.lock();
        if (!self) return false;
        std::lock_guard lock(self->streamLock_);
        if (self->bytesSession_ != connection) return false;
        if (const auto metaInt = metaIntOf(head)) {
            self->icy_.setMetaInt(*metaInt);
            feederLog().info("ICY metaint (bytes path): " + std::to_string(*metaInt));
        }
        chunks->declaredLength = head.expectedContentLength();
        return true;
    };
    handler.onData = [chunks, process](std::string_view data) {
        auto bytes = asBytes(data);
        while (!bytes.empty()) {
            // Fills the current chunk first. With 3000 bytes held and 5000 arriving, it takes 1096
            // and processes 4096; the other 3904 wait for more data.
            const auto take = std::min(retryChunkBytes - chunks->chunk.size(), bytes.size());
            chunks->chunk.insert(chunks->chunk.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
            bytes = bytes.subspan(take);
            if (chunks->chunk.size() == retryChunkBytes) {
                const bool goOn = process(chunks->chunk);
                // Cleared even when processing says stop, so that onComplete does not feed the
                // same bytes again.
                chunks->chunk.clear();
                if (!goOn) return false;
            }
        }
        return true;
    };
    handler.onComplete = [weak, connection, chunks, process](const net::Error& error) {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->streamLock_);
            if (self->bytesSession_ != connection) return;
        }
        // After an error the bytes still waiting in the chunk are dropped, not parsed.
        if (!error.ok()) {
            {
                std::lock_guard lock(self->streamLock_);
                self->bytesSession_ = 0;
                self->bytesTask_ = {};
            }
            if (error.kind == net::ErrorKind::cancelled) return;
            feederLog().error("bytes(for:) failed: " + error.message);
            self->endStream(error);
            return;
        }
        // The last partial chunk has to go through before the length check below. A body of 10000
        // bytes is two chunks of 4096 and this remainder of 1808, which brings total to 10000.
        if (!chunks->chunk.empty()) {
            const bool goOn = process(chunks->chunk);
            chunks->chunk.clear();
            if (!goOn) return;  // ended or cancelled while processing
        }
        const bool wholeFile =
            chunks->total > 0 && chunks->declaredLength && chunks->total == *chunks->declaredLength;
        {
            std::lock_guard lock(self->streamLock_);
            // Checked again, because the lock was free during the processing above and a stop()
            // may have come in.
            if (self->bytesSession_ != connection) return;
            self->bytesSession_ = 0;
            self->bytesTask_ = {};
            if (wholeFile) self->finishParsingLocked();
        }
        feederLog().info("bytes(for:) stream ended: " + std::to_string(chunks->total) + "B total");
        self->endStream(std::nullopt, wholeFile);
    };
    return handler;
}

// Ends both paths without reporting a stream end. Raising the epoch also stops a reconnect or
// retry that has been decided but not started. The packet and PCM handlers are dropped; the
// metadata and end handlers stay.
void DirectStreamFeeder::stop() {
    EarlyAnswerHandler unanswered;
    // Locals, so that cancelling the transfers and destroying the parser and converter happens
    // after the lock is released.
    net::TransferHandle task, bytesTask;
    std::unique_ptr<audio::AudioStreamParser> parser;
    std::unique_ptr<audio::PcmConverter> converter;
    {
        std::lock_guard lock(streamLock_);
        ++epoch_;
        task = std::exchange(task_, {});
        bytesTask = std::exchange(bytesTask_, {});
        session_ = 0;
        bytesSession_ = 0;
        parser = std::move(streamID_);
        converter = std::move(converter_);
        needsFormatDetection_ = false;
        formatDetectBuffer_.reset();
        sourceFormat_.reset();
        sbrOutputRate_ = 0;
        rawHandler_ = nullptr;
        handler_ = nullptr;
        icy_.reset();
        icyHeader_.reset();
        declaredLength_.reset();
        if (early_) unanswered = std::exchange(early_->onAnswer, nullptr);
        early_.reset();
        earlyAdopted_ = false;
    }
    task.cancel();
    bytesTask.cancel();
    if (unanswered) unanswered({});
}

// Copies the handler under the lock and calls it outside, so it may call stop() or start a new
// stream.
void DirectStreamFeeder::endStream(std::optional<net::Error> error, bool wholeFile) {
    StreamEndHandler handler;
    {
        std::lock_guard lock(streamLock_);
        handler = onStreamEnd_;
    }
    if (handler) handler(std::move(error), wholeFile);
}

void DirectStreamFeeder::finishParsingLocked() {
    // Shorter than the sniffing window: detect on what there is.
    if (needsFormatDetection_ && formatDetectBuffer_) detectFormatLocked();
    // Comes after the detection above, which may have put a different parser in streamID_.
    if (streamID_) streamID_->finish();
}

// Needs formatDetectBuffer_ to be filled in, because it is dereferenced without a check; both
// callers make sure of that. The flag is cleared first, so later audio goes straight to the
// parser.
void DirectStreamFeeder::detectFormatLocked() {
    needsFormatDetection_ = false;
    const auto buffer = std::move(*formatDetectBuffer_);
    formatDetectBuffer_.reset();
    const auto hint = sniffFileType(buffer);
    // An unrecognised start keeps the parser that was opened without a hint. Either way the whole
    // buffer is then parsed, so the bytes used for sniffing are not lost.
    if (hint != audio::FileTypeHint::none) streamID_ = openParser(hint);
    if (streamID_) streamID_->parse(buffer.data(), buffer.size());
}

// Deals with a possible ICY header at the start of the body, then passes the rest on. Once
// icyHeader_ is settled, blocks go directly to processBodyLocked(). In the outcome, cancel stops
// the transfer without an error, while failure also ends the stream with one.
DirectStreamFeeder::BlockOutcome DirectStreamFeeder::processBlockLocked(std::span<const std::uint8_t> block) {
    if (!icyHeader_.settled()) {
        IcyInBodyHeader::Fields fields;
        switch (icyHeader_.feed(block, fields)) {
        case IcyInBodyHeader::Step::pending:
            return {};
        case IcyInBodyHeader::Step::overflow:
            return {false, net::Error{net::ErrorKind::tooLarge, "ICY header in the body exceeds 16 KiB"}};
        case IcyInBodyHeader::Step::stripped:
            if (fields.readable) {
                feederLog().info("ICY server detected, stripping headers");
                if (fields.metaInt) icy_.setMetaInt(*fields.metaInt);
                if (fields.contentType) {
                    const auto hint = fileTypeHint(*fields.contentType);
                    // A known type in the body's own header replaces the parser and makes sniffing
                    // needless. An unknown type leaves the earlier parser and the detection as
                    // they were.
                    if (hint != audio::FileTypeHint::none) {
                        streamID_ = openParser(hint);
                        needsFormatDetection_ = false;
                        formatDetectBuffer_.reset();
                    }
                }
            }
            if (block.empty()) return {};
            break;
        case IcyInBodyHeader::Step::released: {
            // The bytes held back turned out not to be a header. They precede the current block in
            // the stream, so they are processed first, and the block is skipped if they already
            // end the stream.
            const auto held = icyHeader_.takeReleased();
            const auto outcome = processBodyLocked(held);
            if (outcome.cancel || outcome.failure) return outcome;
            break;
        }
        case IcyInBodyHeader::Step::body:
            break;
        }
    }
    return processBodyLocked(block);
}

DirectStreamFeeder::BlockOutcome DirectStreamFeeder::processBodyLocked(std::span<const std::uint8_t> block) {
    // Without a parser, the bytes are dropped and the transfer goes on.
    if (!streamID_) return {};
    // An HLS playlist served as a stream: stop reading it (on the retry path too).
    if (!rejectedAsHLS_ && beginsWith(block, "#EXTM3U")) {
        feederLog().info("Stream body is HLS - aborting");
        rejectedAsHLS_ = true;
        return {true, std::nullopt};
    }
    // Without a metadata interval the block is all audio. Otherwise the demultiplexer splits it,
    // so that title bytes do not reach the parser as sound.
    if (!icy_.active()) {
        feedAudioLocked(block.data(), block.size());
    } else {
        icy_.demultiplex(
            block, [this](const std::uint8_t* bytes, std::size_t count) { feedAudioLocked(bytes, count); },
            [this](const std::vector<std::uint8_t>& metadata) { handleMetadataLocked(metadata); });
    }
    // Checked after the feeding, because both the audio and the format detection can bring the
    // parser to a failure.
    if (streamID_ && streamID_->failed()) {
        return {false, net::Error{net::ErrorKind::network, "no audio in the stream: " + streamID_->error()}};
    }
    return {};
}

// Until the format is known, audio collects in formatDetectBuffer_. The block that fills the
// window triggers the detection, which hands the whole buffer to the parser, including this block.
void DirectStreamFeeder::feedAudioLocked(const std::uint8_t* bytes, std::size_t count) {
    if (!needsFormatDetection_) {
        if (streamID_) streamID_->parse(bytes, count);
        return;
    }
    if (!formatDetectBuffer_) formatDetectBuffer_.emplace();
    formatDetectBuffer_->insert(formatDetectBuffer_->end(), bytes, bytes + count);
    if (formatDetectBuffer_->size() < formatDetectionBytes) return;
    detectFormatLocked();
}

// Runs with streamLock_ held. An empty title changes nothing; one that StreamMetadataParser cannot
// read is reported as rejected, just like one refused by IcyTitle.
void DirectStreamFeeder::handleMetadataLocked(std::span<const std::uint8_t> block) {
    const auto title = IcyTitle::fromMetadata(block);
    switch (title.kind) {
    case IcyTitle::Kind::nothing:
        return;
    case IcyTitle::Kind::rejected:
        if (onMetadataRejected_) onMetadataRejected_();
        return;
    case IcyTitle::Kind::title:
        break;
    }
    const auto parsed = StreamMetadataParser::parse(title.text);
    if (!parsed) {
        if (onMetadataRejected_) onMetadataRejected_();
        return;
    }
    if (onMetadata_) onMetadata_(parsed->artist, parsed->title);
}

// An unusable format is ignored and leaves the previous format and converter in place. A usable
// one drops the old converter first, so packets of a new codec do not reach the old decoder.
void DirectStreamFeeder::setUpFormatsLocked(const audio::StreamFormat& format) {
    if (format.sampleRate <= 0 || format.channels == 0) return;  // no usable description
    sourceFormat_ = format;
    converter_.reset();
    // Only the PCM mode decodes; the raw mode hands the packets on as they are.
    if (handler_) {
        std::string why;
        converter_ = audio::PcmConverter::create(format, 0, &why);
        // The stream goes on after this: sourceFormat_ is set but there is no converter, so
        // packetsLocked() drops the PCM mode's packets.
        if (!converter_) feederLog().error("Convert error: " + (why.empty() ? std::string("?") : why));
    }
}

// Delivers one batch with streamLock_ held, either raw or decoded. Packets that come before a
// usable format are dropped, and a raw handler rules out decoding.
void DirectStreamFeeder::packetsLocked(const std::uint8_t* bytes, std::size_t byteCount,
                                       std::span<const audio::PacketDescription> descriptions) {
    if (!sourceFormat_ || byteCount == 0) return;
    if (rawHandler_) {
        std::uint32_t packetCount = static_cast<std::uint32_t>(descriptions.size());
        if (descriptions.empty()) {
            // Without descriptions the count comes from the fixed packet size: 4096 bytes at 4
            // bytes per packet make 1024 packets. A size of 0 would divide by zero, so the batch
            // counts as one packet.
            packetCount = sourceFormat_->bytesPerPacket
                              ? static_cast<std::uint32_t>(byteCount / sourceFormat_->bytesPerPacket)
                              : 1;
        }
        rawHandler_(*sourceFormat_, bytes, static_cast<std::uint32_t>(byteCount), packetCount,
                    descriptions.empty() ? nullptr : descriptions.data());
        return;
    }
    if (!handler_ || !converter_) return;
    // The converter takes the batch as it is, so a packet of any size fits.
    auto result = converter_->convert(bytes, byteCount, descriptions);
    // Refused packets are only logged; whatever the others produced is still delivered.
    if (result.packetsRefused > 0) {
        feederLog().error("Convert error: " + std::to_string(result.packetsRefused) + " packets refused");
    }
    const auto& format = result.buffer.format;
    const std::size_t frames = result.buffer.frameLength();
    if (frames == 0 || format.channels == 0) return;
    if (frames <= maxPcmFrames) {
        handler_(result.buffer);
        return;
    }
    // Splits a large result so that each buffer holds at most maxPcmFrames: two and a half times
    // that many frames become two full pieces and a half one, in order.
    for (std::size_t first = 0; first < frames; first += maxPcmFrames) {
        const std::size_t count = std::min(maxPcmFrames, frames - first);
        audio::PcmBuffer piece;
        piece.format = format;
        // Samples are interleaved, so frame positions are multiplied by the channel count: in
        // stereo, frame 100 starts at sample 200.
        const auto begin = result.buffer.samples.begin() + static_cast<std::ptrdiff_t>(first * format.channels);
        piece.samples.assign(begin, begin + static_cast<std::ptrdiff_t>(count * format.channels));
        handler_(piece);
    }
}

}  // namespace tavelo
