// RAR's PPMd block parameters around the shared model: which blocks start or continue a
// model, and that a block that starts one decodes the same whatever the model held before.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "RarPpmd.h"
#include "RarUnpack.h"

namespace {

// Block parameters first, then pseudo-random bytes for the range decoder (a stream the model
// decodes into arbitrary symbols until it meets a code it cannot place).
class Source final : public IUnpack {
 public:
  explicit Source(std::vector<int> header, uint64_t seed = 1) : header_(std::move(header)), x_(seed) {}
  int GetChar() override {
    if (at_ < header_.size()) return header_[at_++];
    x_ = x_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>(x_ >> 56);
  }

 private:
  std::vector<int> header_;
  size_t at_ = 0;
  uint64_t x_;
};

constexpr int kReset = 0x20, kEscape = 0x40;

// Up to limit bytes, ending at the first -1 (kept, so that where decoding fails is compared too).
std::vector<int> Decode(RarPpmModel& model, int limit) {
  std::vector<int> out;
  while (static_cast<int>(out.size()) < limit) {
    out.push_back(model.DecodeChar());
    if (out.back() < 0) break;
  }
  return out;
}

TEST(RarPpmd, BlockParametersStartOrContinueAModel) {
  RarPpmModel model;
  int escape = 2;
  // Nothing to continue yet.
  Source first({7});
  EXPECT_FALSE(model.DecodeInit(&first, &escape));
  // Order 1 (field 0) is no model; it also drops the one that was there.
  Source started({kReset | 7, 0});
  ASSERT_TRUE(model.DecodeInit(&started, &escape));
  Source orderOne({kReset | 0, 0});
  EXPECT_FALSE(model.DecodeInit(&orderOne, &escape));
  Source after({7});
  EXPECT_FALSE(model.DecodeInit(&after, &escape));
  EXPECT_EQ(model.DecodeChar(), -1);
  // A new escape byte comes with its flag; a continuation keeps the model.
  Source withEscape({kReset | kEscape | 31, 1, 0x55});
  ASSERT_TRUE(model.DecodeInit(&withEscape, &escape));
  EXPECT_EQ(escape, 0x55);
  EXPECT_FALSE(Decode(model, 100).empty());
  Source continued({7});
  EXPECT_TRUE(model.DecodeInit(&continued, &escape));
  // After damaged data a small fresh model takes continuations.
  model.CleanUp();
  Source afterDamage({7});
  EXPECT_TRUE(model.DecodeInit(&afterDamage, &escape));
  EXPECT_GE(model.DecodeChar(), -1);
}

TEST(RarPpmd, AStartingBlockDecodesAsOnAFreshModel) {
  // Orders 2 to 64 (fields 1 to 31) and memory of 1 and 3 MB.
  for (int field : {1, 5, 15, 20, 31}) {
    for (int megabytes : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "order field " << field << ", " << megabytes + 1 << " MB");
      int escape = 2;
      RarPpmModel fresh;
      Source a({kReset | field, megabytes}, 42);
      ASSERT_TRUE(fresh.DecodeInit(&a, &escape));
      std::vector<int> expected = Decode(fresh, 20000);

      // The same block on a model that has decoded another stream with other settings.
      RarPpmModel used;
      Source other({kReset | (32 - field), megabytes}, 7);
      ASSERT_TRUE(used.DecodeInit(&other, &escape));
      Decode(used, 20000);
      used.CleanUp();
      Source b({kReset | field, megabytes}, 42);
      ASSERT_TRUE(used.DecodeInit(&b, &escape));
      EXPECT_EQ(Decode(used, 20000), expected);
    }
  }
}

}  // namespace
