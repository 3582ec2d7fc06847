// Files handed to the run's finisher: each gets its mode and times and is closed, on the
// finisher's thread, by the time the run waits for them or ends.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "EngineDoubles.h"
#include "OutputFinisher.h"
#include "winplat.h"

namespace {

size_t OpenDescriptors() {
  size_t count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds)) count++;
    closedir(fds);
  }
  return count;
}

// A new file with its bytes written, handed over with mode 0640 and a write time of
// 2002-03-04 05:06:07 UTC, as a run hands over a member written whole.
COutputFinisher::Work WrittenFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(write(fd, "data", 4), 4);
  COutputFinisher::Work work;
  work.file = winplat::HandleFromFd(fd, true);
  work.setMode = true;
  work.mode = 0640;
  work.hasWrite = true;
  work.write = winplat::TimeTToFileTime(1015218367);
  return work;
}

void ExpectFinished(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 07777, 0640u) << path;
  EXPECT_EQ(st.st_mtim.tv_sec, 1015218367) << path;
  EXPECT_EQ(st.st_size, 4) << path;
}

TEST(OutputFinisher, EveryFileHandedOverIsStampedAndClosedWhenTheRunWaits) {
  CScratchFolder dir;
  const size_t open = OpenDescriptors();
  COutputFinisher finisher;
  // More than it holds at once and than a batch: the run waits for room, never for a wake.
  constexpr int kFiles = 1000;
  for (int i = 0; i < kFiles; i++) finisher.Hand(WrittenFile(dir.Native() + "/f" + std::to_string(i)));
  finisher.Drain();
  EXPECT_EQ(OpenDescriptors(), open);
  for (int i = 0; i < kFiles; i++) ExpectFinished(dir.Native() + "/f" + std::to_string(i));
  // A few more, fewer than a batch: waiting finishes them too.
  for (int i = 0; i < 3; i++) finisher.Hand(WrittenFile(dir.Native() + "/g" + std::to_string(i)));
  finisher.Drain();
  EXPECT_EQ(OpenDescriptors(), open);
  for (int i = 0; i < 3; i++) ExpectFinished(dir.Native() + "/g" + std::to_string(i));
}

TEST(OutputFinisher, TheEndFinishesWhatNobodyWaitedFor) {
  CScratchFolder dir;
  const size_t open = OpenDescriptors();
  {
    auto finisher = std::make_unique<COutputFinisher>();
    for (int i = 0; i < 5; i++) finisher->Hand(WrittenFile(dir.Native() + "/f" + std::to_string(i)));
  }
  EXPECT_EQ(OpenDescriptors(), open);
  for (int i = 0; i < 5; i++) ExpectFinished(dir.Native() + "/f" + std::to_string(i));
}

}  // namespace
