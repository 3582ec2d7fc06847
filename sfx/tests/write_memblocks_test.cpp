// Memory blocks of the zip write path.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "SfxTestStreams.h"
#include "core/write/MemBlocks.h"

namespace {

std::vector<size_t> g_asked;
size_t g_failAbove = 0;

void *RecordingAlloc(size_t size) {
  g_asked.push_back(size);
  return size > g_failAbove ? nullptr : SfxBigAlloc(size);
}

TEST(SfxMemBlocks, AllocateRetriesDownToTheMinimum) {
  CBlockPoolMt pool(16);
  CPageBlock::AllocFunc = RecordingAlloc;
  g_asked.clear();
  g_failAbove = 0;
  EXPECT_EQ(pool.Allocate(100, 20), E_OUTOFMEMORY);
  std::vector<size_t> blocks;
  for (size_t s : g_asked) blocks.push_back(s / 16);
  EXPECT_EQ(blocks, (std::vector<size_t>{100, 60, 40, 30, 25, 22, 21, 20}));

  g_asked.clear();
  g_failAbove = 30 * 16;
  EXPECT_EQ(pool.Allocate(100, 20, 5), S_OK);
  EXPECT_EQ(g_asked.back(), 30u * 16);
  EXPECT_EQ(pool.SemaphoreCount(), 25u);
  CPageBlock::AllocFunc = SfxBigAlloc;
  EXPECT_EQ(pool.Allocate(10, 20), E_INVALIDARG);
  EXPECT_EQ(pool.AllocateSpace(3, 4), E_INVALIDARG);

  CPageBlock tooSmall(2);
  EXPECT_FALSE(tooSmall.AllocateSpace(10));
  CPageBlock none(64);
  EXPECT_FALSE(none.AllocateSpace(0));
}

TEST(SfxMemBlocks, FreeListHandsOutEveryBlockOnce) {
  CPageBlock block(32);
  ASSERT_TRUE(block.AllocateSpace(3));
  void *a = block.AllocateBlock(), *b = block.AllocateBlock(), *c = block.AllocateBlock();
  EXPECT_EQ(block.AllocateBlock(), nullptr);
  EXPECT_EQ((Byte *)b - (Byte *)a, 32);
  EXPECT_EQ((Byte *)c - (Byte *)b, 32);
  block.FreeBlock(nullptr);
  block.FreeBlock(b);
  EXPECT_EQ(block.AllocateBlock(), b);
}

TEST(SfxMemBlocks, WriteToStreamWritesTheTotalOnly) {
  CBlockPoolMt pool(8);
  ASSERT_EQ(pool.AllocateSpace(4), S_OK);
  CMemBlocks blocks;
  for (int i = 0; i < 3; i++) {
    Byte *p = (Byte *)pool.AllocateBlock();
    for (int j = 0; j < 8; j++) p[j] = (Byte)('a' + i);
    blocks.Blocks.Add(p);
  }
  blocks.TotalSize = 20;  // two and a half blocks
  ComPtr<CMemOutStream> out = new CMemOutStream;
  ASSERT_EQ(blocks.WriteToStream(8, out), S_OK);
  EXPECT_EQ(out->Data, "aaaaaaaabbbbbbbbcccc");
  blocks.TotalSize = 30;
  EXPECT_EQ(blocks.WriteToStream(8, out), E_FAIL);  // the blocks run out first
  blocks.FreeAll(&pool);
  EXPECT_EQ(blocks.Blocks.Size(), 0);
  EXPECT_EQ(blocks.TotalSize, 0u);
}

TEST(SfxMemBlocks, BlockStreamCollectsSeeksAndDetaches) {
  CBlockPoolMt pool(8);  // a free block holds a pointer: 8 bytes at least here
  ASSERT_EQ(pool.AllocateSpace(8, 8), S_OK);
  CBlockOutStream *impl = new CBlockOutStream(&pool);
  ComPtr<ISeekOutStream> stream = impl;
  impl->Init();
  UInt32 written = 0;
  ASSERT_EQ(stream->Write("0123456789", 10, &written), S_OK);
  EXPECT_EQ(written, 10u);
  UInt64 pos = 0;
  EXPECT_EQ(stream->Seek(10, STREAM_SEEK_SET, &pos), E_NOTIMPL);
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_CUR, &pos), S_OK);
  EXPECT_EQ(pos, 10u);
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, &pos), S_OK);
  EXPECT_EQ(pos, 0u);
  ASSERT_EQ(stream->Write("AB", 2, &written), S_OK);  // overwrites from the start
  EXPECT_EQ(impl->GetTotalSize(), 10u);              // the highest position stays
  EXPECT_EQ(stream->SetSize(99), S_OK);
  EXPECT_EQ(impl->GetRecordedSize(), 99u);

  CMemLockBlocks detached;
  impl->DetachData(detached);
  EXPECT_EQ(detached.TotalSize, 10u);
  EXPECT_EQ(detached.Blocks.Size(), 2);
  ComPtr<CMemOutStream> out = new CMemOutStream;
  ASSERT_EQ(detached.WriteToStream(8, out), S_OK);
  EXPECT_EQ(out->Data, "AB23456789");
  detached.Free(&pool);
}

TEST(SfxMemBlocks, FullPoolWaitsThenGoesToTheRealStream) {
  CBlockPoolMt pool(8);
  ASSERT_EQ(pool.AllocateSpace(1, 1), S_OK);  // 8 bytes in memory, nothing to wait for
  CBlockOutStream *impl = new CBlockOutStream(&pool);
  ComPtr<ISeekOutStream> stream = impl;
  impl->Init();
  ComPtr<CMemOutStream> real = new CMemOutStream;
  impl->SetOutStream(real);
  std::thread writer([&] {
    UInt32 written = 0;
    EXPECT_EQ(stream->Write("0123456789AB", 12, &written), S_OK);
    EXPECT_EQ(written, 12u);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(real->Data, "");  // still waiting with full blocks
  impl->SignalWriteToRealStream();
  writer.join();
  EXPECT_EQ(real->Data, "0123456789AB");
  UInt64 pos = 0;
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_CUR, &pos), S_OK);  // forwarded now
  EXPECT_EQ(pos, 12u);

  CBlockOutStream *stopped = new CBlockOutStream(&pool);
  ComPtr<ISeekOutStream> stoppedHolder = stopped;
  stopped->Init();
  stopped->StopWriting(E_ABORT);
  UInt32 written = 0;
  EXPECT_EQ(stoppedHolder->Write("0123456789", 10, &written), E_ABORT);
}

TEST(SfxMemBlocks, LockModeWaitsForAReleasedBlock) {
  CBlockPoolMt pool(8);
  ASSERT_EQ(pool.AllocateSpace(1, 0), S_OK);  // one block, one unit of the semaphore
  CBlockOutStream *firstSpec = new CBlockOutStream(&pool);
  ComPtr<ISeekOutStream> first = firstSpec;
  firstSpec->Init();
  UInt32 written = 0;
  ASSERT_EQ(first->Write("01234567", 8, &written), S_OK);
  // No block left: the unit is taken, but the manager has no block for it.
  EXPECT_EQ(first->Write("8", 1, &written), E_FAIL);
  EXPECT_EQ(pool.SemaphoreCount(), 0u);

  CBlockOutStream *secondSpec = new CBlockOutStream(&pool);
  ComPtr<ISeekOutStream> second = secondSpec;
  secondSpec->Init();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    UInt32 n = 0;
    EXPECT_EQ(second->Write("abc", 3, &n), S_OK);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  firstSpec->FreeBlocks();  // in lock mode this also gives the unit back
  writer.join();
  CMemLockBlocks blocks;
  secondSpec->DetachData(blocks);
  ComPtr<CMemOutStream> out = new CMemOutStream;
  ASSERT_EQ(blocks.WriteToStream(8, out), S_OK);
  EXPECT_EQ(out->Data, "abc");
  blocks.Free(&pool);
}

}  // namespace
