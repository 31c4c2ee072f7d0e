/*
 * Runs icecast2 and ffmpeg as child processes and talks to the server over plain sockets. The
 * constructor makes the folder, the passwords and a port; startServer() then writes the config,
 * launches the server and polls it until it answers, and after that starts the feeds that have no
 * process. feeds_ is the memory that outlives a stop: stopServer() ends the processes but keeps
 * the entries, so a later start brings the same mounts back. Readiness, listener counts and title
 * changes all go through httpStatus(), which reads port_ and adminPassword_.
 */
#include "tests/support/IcecastRig.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/Wait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <grp.h>
#include <random>
#include <thread>

namespace tavelo::test {

namespace {

using namespace std::chrono_literals;

// Hex digits need no escaping, so the result can go as it is into the XML config and into the user
// part of the feeder's URL.
std::string randomHex(std::size_t length) {
    std::random_device device;
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out.push_back(digits[device() % 16]);
    return out;
}

// A loopback port that binds now. Taken below the kernel's ephemeral range: the
// server is stopped and started again on its port, and in between a port of that
// range can go to any connection or port-0 server of the tests running beside it.
bool bindsOnLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    // Without this, a port whose old connections still linger in TIME_WAIT would look taken
    // although a server could listen on it.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

// Picks at random between 10000 and just below the ephemeral range, so that tests running side by
// side seldom try the same port. A range starting at 32768 gives 10000 to 32767; one starting at
// 1024 still leaves 10000 to 10999. If the file cannot be opened, the preset 32768 stays. The
// probe's socket is closed again, so the port is only likely to be free, not reserved; 0 means
// that 100 picks all failed.
int freeLoopbackPort() {
    int ephemeralLow = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
    const int low = 10000, high = std::max(low + 1000, ephemeralLow) - 1;
    std::random_device device;
    std::uniform_int_distribution<int> pick(low, high);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = pick(device);
        if (bindsOnLoopback(port)) return port;
    }
    return 0;
}

// Starts `argv` in its own process group with stdout and stderr appended to `logPath`.
pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath) {
    ChildOptions options;
    options.stdoutPath = logPath;
    // Several feeders share one log, and a restarted server writes to the same one as before;
    // appending keeps the earlier output for the failure messages.
    options.appendStdout = true;
    options.stderrToStdout = true;
    return startChild(argv, options);
}

// Turns three bytes into four characters and pads the rest with '='. "a" (0x61) gives the 6-bit
// values 24 and 16, so "YQ=="; "ab" gives 24, 22 and 8, so "YWI=". Empty input gives an empty
// string. The casts through uint8_t keep a byte above 127 from being sign-extended over its
// neighbours.
std::string base64(const std::string& in) {
    static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size and not i < size - 2, because the unsigned subtraction would wrap
    // for inputs shorter than two bytes.
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (unsigned(std::uint8_t(in[i])) << 16) | (unsigned(std::uint8_t(in[i + 1])) << 8) |
                           unsigned(std::uint8_t(in[i + 2]));
        out += {table[(v >> 18) & 63], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
    }
    if (i + 1 == in.size()) {
        const unsigned v = unsigned(std::uint8_t(in[i])) << 16;
        out += {table[(v >> 18) & 63], table[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const unsigned v = (unsigned(std::uint8_t(in[i])) << 16) | (unsigned(std::uint8_t(in[i + 1])) << 8);
        out += {table[(v >> 18) & 63], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
    }
    return out;
}

// Works on bytes, so a UTF-8 "é" becomes %C3%A9, and '/' is encoded too. The loop variable is
// unsigned because isalnum must not get a negative value. The buffer holds exactly '%', two digits
// and the terminating zero.
std::string percentEncoded(const std::string& text) {
    std::string out;
    char hex[4];
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// For element text only: quotes are left alone, so the result does not fit inside an attribute.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

IcecastRig::IcecastRig() {
    dir_ = makeTempFolder("/tmp/tavelo-icecast-", failure_);
    if (dir_.empty()) return;
    sourcePassword_ = randomHex(16);
    adminPassword_ = randomHex(16);
    // A port found free can be taken by a parallel test before the server binds
    // it; the server then exits at once, and another port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeLoopbackPort();
        if (port_ == 0) {
            failure_ = "no free port on 127.0.0.1";
            return;
        }
        // Another port helps only when the process ended by itself. A server that is merely slow,
        // could not be launched or has no config ends the attempts. failure_ keeps the text of an
        // earlier attempt even after a later one succeeds, so started() is what tells the outcome.
        if (startServer() || !exitedEarly_) return;
    }
}

// The error code overload keeps a failed removal from throwing out of the destructor.
IcecastRig::~IcecastRig() {
    for (auto& feed : feeds_) endChild(feed.pid);
    endChild(serverPid_);
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::string IcecastRig::url(const std::string& mount) const {
    return "http://127.0.0.1:" + std::to_string(port_) + mount;
}

// Runs again before each launch, so the file carries the current port_. Only the folder path is
// escaped, since the passwords are hex digits.
bool IcecastRig::writeConfig() {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(dir_ + "/log", error);
    const bool root = ::geteuid() == 0;
    std::ofstream config(dir_ + "/icecast.xml", std::ios::trunc);
    config << "<icecast>\n"
              "  <location>loopback</location><admin>test@localhost</admin>\n"
              "  <limits><clients>50</clients><sources>8</sources><queue-size>524288</queue-size>"
              "<client-timeout>30</client-timeout><header-timeout>15</header-timeout>"
              "<source-timeout>10</source-timeout><burst-size>65535</burst-size></limits>\n"
              "  <authentication><source-password>"
           << sourcePassword_ << "</source-password><relay-password>" << sourcePassword_
           << "</relay-password><admin-user>admin</admin-user><admin-password>" << adminPassword_
           << "</admin-password></authentication>\n"
              "  <hostname>127.0.0.1</hostname>\n"
              "  <listen-socket><port>"
           << port_ << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
           << "  <fileserve>1</fileserve>\n"
              "  <paths><basedir>"
           << xmlEscaped(dir_) << "</basedir><logdir>" << xmlEscaped(dir_) << "/log</logdir>"
           << "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>"
              "<pidfile>"
           << xmlEscaped(dir_) << "/icecast.pid</pidfile></paths>\n"
           << "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
              "<loglevel>2</loglevel></logging>\n"
              "  <security><chroot>0</chroot>";
    if (root) config << "<changeowner><user>nobody</user><group>nogroup</group></changeowner>";
    config << "</security>\n</icecast>\n";
    // Closing flushes the buffered text, so a full disk may show only now; the stream is therefore
    // tested after the close.
    config.close();
    if (!config) {
        failure_ = "cannot write the icecast config";
        return false;
    }
    if (root) {
        // The server drops to nobody and must still write its log and pid file.
        const passwd* user = ::getpwnam("nobody");
        const group* grp = ::getgrnam("nogroup");
        if (!user || !grp) {
            failure_ = "no user nobody or group nogroup";
            return false;
        }
        for (const auto& path : {dir_, dir_ + "/log", dir_ + "/icecast.xml"}) {
            if (::chown(path.c_str(), user->pw_uid, grp->gr_gid) != 0) {
                failure_ = "chown " + path + ": " + std::strerror(errno);
                return false;
            }
        }
        ::chmod(dir_.c_str(), 0755);
    }
    return true;
}

// Does nothing when a pid is held; it does not check that this process still runs, so a caller
// that saw it end must call stopServer() first. port_ is used as it stands, which keeps the URLs
// valid across a restart.
bool IcecastRig::startServer() {
    if (serverPid_ > 0) return true;
    if (dir_.empty() || port_ == 0 || !writeConfig()) return false;
    // icecast2 can crash while it starts when listeners already knock (a player
    // reconnecting to a server that is coming back does): a crashed start is made again.
    constexpr int kCrashedStarts = 3;
    for (int crashes = 0;; ++crashes) {
        serverPid_ = spawn({"icecast2", "-c", dir_ + "/icecast.xml"}, dir_ + "/server.out");
        // -1 stands for "did not exit": waitForServer() changes it only when the process has
        // ended. A launch that failed leaves it at -1 too and so does not count as an early exit.
        int status = -1;
        if (serverPid_ > 0 && waitForServer(10s, &status)) break;
        exitedEarly_ = status != -1;
        // Only death by a signal is tried again here, on the same port: crashes 0 and 1 loop, the
        // third is reported. A normal exit, as when the port is taken, goes straight to the
        // failure text, and the constructor may pick another port.
        if (exitedEarly_ && WIFSIGNALED(status) && crashes + 1 < kCrashedStarts) continue;
        failure_ = "icecast2 did not come up on port " + std::to_string(port_);
        if (exitedEarly_)
            failure_ += WIFSIGNALED(status) ? " (killed by signal " + std::to_string(WTERMSIG(status)) + ")"
                                            : " (exited with status " + std::to_string(WEXITSTATUS(status)) + ")";
        for (const char* name : {"/server.out", "/log/error.log"}) {
            std::ifstream out(dir_ + name);
            std::string line;
            while (std::getline(out, line)) failure_ += "\n  " + line;
        }
        // A process that ended by itself only needs its pid forgotten; one that is just slow still
        // runs and has to be ended, or it would keep the port.
        if (exitedEarly_) {
            serverPid_ = -1;
        } else {
            endChild(serverPid_);
        }
        return false;
    }
    exitedEarly_ = false;
    // Feeders come after the server answers, since ffmpeg connects to it when it starts. A feeder
    // that cannot be launched does not make the server's start fail.
    for (auto& feed : feeds_) {
        if (feed.pid <= 0) startFeed(feed);
    }
    return true;
}

// The entries stay in feeds_ for the next startServer(). That restart depends on endChild()
// leaving the pids non-positive, because a positive one counts as running.
void IcecastRig::stopServer() {
    for (auto& feed : feeds_) endChild(feed.pid);
    endChild(serverPid_);
}

bool IcecastRig::waitForServer(std::chrono::milliseconds timeout, int* exitStatus) {
    bool up = false;
    // The exit check comes first, so a dead server ends the wait at once instead of using up the
    // timeout; `up` then stays false.
    waitUntil([&] { return childExited(serverPid_, exitStatus) || (up = httpStatus("/status-json.xsl", false) == 200); },
              timeout, 50ms);
    return up;
}

bool IcecastRig::feedMp3(const std::string& mount, int frequency) {
    // The entry is stored before the launch and stays when that fails. A feed added while the
    // server is stopped thus returns false, yet starts with the next startServer().
    feeds_.push_back({mount, "mp3", frequency, -1, {}});
    return startFeed(feeds_.back());
}

bool IcecastRig::feedAac(const std::string& mount, int frequency) {
    feeds_.push_back({mount, "aac", frequency, -1, {}});
    return startFeed(feeds_.back());
}

bool IcecastRig::feedFile(const std::string& mount, const std::string& file) {
    feeds_.push_back({mount, "mp3", 0, -1, file});
    return startFeed(feeds_.back());
}

// True means only that ffmpeg was launched; waitForMount() tells whether the mount is live. ffmpeg
// applies options to the input that follows them, so -re and -stream_loop must stand before -i.
bool IcecastRig::startFeed(Feed& feed) {
    if (serverPid_ <= 0) return false;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re"};
    if (feed.file.empty()) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(feed.frequency)});
    } else {
        argv.insert(argv.end(), {"-stream_loop", "-1", "-i", feed.file});
    }
    if (feed.codec == "mp3") {
        argv.insert(argv.end(), {"-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3"});
    } else {
        argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "64k", "-content_type", "audio/aac", "-f", "adts"});
    }
    argv.push_back("icecast://source:" + sourcePassword_ + "@127.0.0.1:" + std::to_string(port_) + feed.mount);
    feed.pid = spawn(argv, dir_ + "/feed.out");
    return feed.pid > 0;
}

void IcecastRig::stopFeed(const std::string& mount) {
    for (auto it = feeds_.begin(); it != feeds_.end(); ++it) {
        if (it->mount == mount) {
            endChild(it->pid);
            // Erasing invalidates the iterator, so the loop must be left here. With two feeds on
            // one mount, only the one added first is stopped.
            feeds_.erase(it);
            return;
        }
    }
}

int IcecastRig::listeners(const std::string& mount) const {
    std::string body;
    // The default read limit could cut the statistics before the wanted mount, hence 64 KiB.
    if (httpStatus("/admin/stats?mount=" + mount, true, &body, 64 * 1024) != 200) return -1;
    const auto source = body.find("<source mount=\"" + mount + "\"");
    if (source == std::string::npos) return -1;
    // Searching from the source's own tag skips any count that stands earlier in the document. The
    // 11 below is the length of "<listeners>", and atoi stops at the '<' of the closing tag.
    const auto tag = body.find("<listeners>", source);
    if (tag == std::string::npos) return -1;
    return std::atoi(body.c_str() + tag + 11);
}

bool IcecastRig::waitForMount(const std::string& mount, std::chrono::milliseconds timeout) {
    const auto tail = [&](const char* name) {
        const std::string text = fileText(dir_ + name);
        // Keeps the last 2000 bytes: a 5000-byte log is cut at 3000. The comparison guards the
        // unsigned subtraction for shorter logs.
        return text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    };
    const bool live = waitUntil([&] {
        std::string body;
        // A live stream has no end, so reading stops after about 512 bytes. An empty body does not
        // count, as the mount may exist before audio flows.
        if (httpStatus(mount, false, &body, 512) == 200 && !body.empty()) return true;
        // A server or a feeder that ended is started again, as a person restarts an
        // encoder whose connection failed; what it said goes to the test's output.
        int status = -1;
        if (serverPid_ > 0 && childExited(serverPid_, &status)) {
            std::fprintf(stderr, "icecast2 ended (status %d) while %s was awaited; starting it again\n%s\n", status,
                         mount.c_str(), tail("/log/error.log").c_str());
            stopServer();  // its feeders too: the new server starts them again
            startServer();
        }
        // Only feeds of the awaited mount are looked at. One without a pid is skipped: it was not
        // launched, so there is no exit to notice.
        for (auto& feed : feeds_) {
            if (feed.mount != mount || feed.pid <= 0 || !childExited(feed.pid, &status)) continue;
            std::fprintf(stderr, "the feeder of %s ended (status %d); starting it again\n%s\n", mount.c_str(), status,
                         tail("/feed.out").c_str());
            startFeed(feed);
        }
        return false;
    }, timeout, 100ms);
    if (!live)
        std::fprintf(stderr, "%s did not come up; the feeders said:\n%s\nthe server's error log:\n%s\n", mount.c_str(),
                     tail("/feed.out").c_str(), tail("/log/error.log").c_str());
    return live;
}

bool IcecastRig::setStreamTitle(const std::string& mount, const std::string& title, const std::string& charset) const {
    std::string body;
    // Encoding keeps the title in one parameter: "A & B" is sent as "A%20%26%20B", where a bare
    // '&' would start a new one.
    const int status = httpStatus("/admin/metadata?mount=" + percentEncoded(mount) + "&mode=updinfo&song=" +
                                      percentEncoded(title) +
                                      (charset.empty() ? std::string() : "&charset=" + percentEncoded(charset)),
                                  true, &body);
    // A 200 alone is not enough; the server's answer must also say that the update was done.
    return status == 200 && body.find("<return>1</return>") != std::string::npos;
}

// HTTP/1.0 lets the end of the connection mark the end of the body, with no chunked coding to
// undo. `body` is written only when the blank line after the headers was seen, and it can exceed
// `readLimit` by part of one received block.
int IcecastRig::httpStatus(const std::string& pathAndQuery, bool withAdminAuth, std::string* body,
                           std::size_t readLimit) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    // Two seconds for each blocking call, not for the whole exchange.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return 0;
    }
    std::string request = "GET " + pathAndQuery + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nUser-Agent: IcecastRig\r\n";
    if (withAdminAuth) request += "Authorization: Basic " + base64("admin:" + adminPassword_) + "\r\n";
    request += "\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise SIGPIPE
    // could end the test process.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return 0;
    }
    std::string response;
    char buffer[4096];
    std::size_t headerEnd = std::string::npos;
    while (true) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        // End of stream, timeout and error are treated alike: what has arrived so far is still
        // parsed.
        if (n <= 0) break;
        response.append(buffer, static_cast<std::size_t>(n));
        // Searches the whole response, since the blank line can be split between two blocks.
        if (headerEnd == std::string::npos) headerEnd = response.find("\r\n\r\n");
        // With the blank line at offset 200 and a limit of 512, reading stops once 716 bytes are
        // there.
        if (headerEnd != std::string::npos && response.size() - headerEnd - 4 >= readLimit) break;
        if (response.size() > 1024 * 1024) break;
    }
    ::close(fd);
    int status = 0;
    if (response.rfind("HTTP/", 0) == 0 || response.rfind("ICY ", 0) == 0) {
        const auto space = response.find(' ');
        // For "HTTP/1.0 200 OK" the space is at 8 and the number is read from 9; "ICY 200 OK"
        // works the same way from 4.
        if (space != std::string::npos) status = std::atoi(response.c_str() + space + 1);
    }
    if (body && headerEnd != std::string::npos) *body = response.substr(headerEnd + 4);
    return status;
}

}  // namespace tavelo::test
