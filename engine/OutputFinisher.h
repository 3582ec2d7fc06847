// Gives the files a run wrote their mode and times, and closes them, on a thread of its own,
// while the run reads and writes the next member. A file handed over has its data and its
// name: what the run does next by its name (a second name, its removal) needs nothing more.
// Nothing of this is said, as the run's own close says nothing: a file whose mode or time
// cannot be set came out whole all the same.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "winplat.h"

class COutputFinisher {
 public:
  struct Work {
    HANDLE file = INVALID_HANDLE_VALUE;
    bool setMode = false;
    unsigned mode = 0;  // as the file is to have it, the user's mask applied
    bool hasCreation = false, hasAccess = false, hasWrite = false;
    FILETIME creation{}, access{}, write{};
  };
  // Gives the open file the work's mode and times, and leaves it open.
  static void Stamp(const Work& work);

  COutputFinisher() = default;
  ~COutputFinisher();
  COutputFinisher(const COutputFinisher&) = delete;
  COutputFinisher& operator=(const COutputFinisher&) = delete;

  // Takes the handle over. Without a thread (none could start) the work is done here.
  void Hand(const Work& work);
  // Returns once every file handed over so far is closed.
  void Drain();

 private:
  static constexpr size_t kBatch = 32;        // files the thread is woken for
  static constexpr size_t kMaxWaiting = 128;  // open files held for the thread at most
  static void Finish(const Work& work);
  void Run();

  std::mutex lock_;
  std::condition_variable work_, room_;
  std::vector<Work> waiting_;
  size_t inHand_ = 0;  // taken by the thread, not yet closed
  bool stop_ = false;
  bool draining_ = false;
  bool noThread_ = false;
  std::thread thread_;
};
