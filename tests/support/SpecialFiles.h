// Paths that name no regular file, as a user may give one where an archive is expected: a named
// pipe, a socket, a device and a link to the pipe. Opening the pipe for reading waits until
// someone writes, and the device never ends; nothing may wait on either. A watcher notices a
// reader that opened the pipe, and lets it go (it reads an end), so that a fault fails the test
// instead of hanging it.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class SpecialFiles {
 public:
  explicit SpecialFiles(const std::string& folder)
      : pipe_(folder + "/pipe"), socket_(folder + "/socket"), link_(folder + "/pipe-link.zip") {
    made_ = mkfifo(pipe_.c_str(), 0600) == 0 && symlink(pipe_.c_str(), link_.c_str()) == 0;
    socketFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    made_ = made_ && socketFd_ >= 0 && socket_.size() < sizeof address.sun_path;
    if (made_) {
      std::memcpy(address.sun_path, socket_.c_str(), socket_.size() + 1);
      made_ = bind(socketFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    watcher_ = std::thread([this] {
      while (!stop_) {
        // Opening the write end without waiting succeeds only while a reader holds the pipe.
        const int writer = open(pipe_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
          readerSeen_ = true;
          close(writer);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~SpecialFiles() {
    stop_ = true;
    watcher_.join();
    if (socketFd_ >= 0) close(socketFd_);
  }
  SpecialFiles(const SpecialFiles&) = delete;
  SpecialFiles& operator=(const SpecialFiles&) = delete;

  bool Made() const { return made_; }
  const std::string& Pipe() const { return pipe_; }
  // The pipe, the socket, a device and the link to the pipe.
  std::vector<std::string> Paths() const { return {pipe_, socket_, "/dev/zero", link_}; }
  // Whether anything opened the pipe to read it.
  bool ReaderSeen() const { return readerSeen_; }

 private:
  std::string pipe_, socket_, link_;
  int socketFd_ = -1;
  bool made_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> readerSeen_{false};
  std::thread watcher_;
};

}  // namespace testsupport
