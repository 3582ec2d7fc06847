// Vectors and strings: growth steps, clamping and the integers thrown on bad sizes.
#include <gtest/gtest.h>

#include <vector>

#include "core/Containers.h"

namespace {

TEST(SfxVector, GrowthSequenceOfSingleAdds) {
  CRecordVector<UInt32> v;
  std::vector<int> capacities;
  for (int i = 0; i < 160; i++) {
    v.Add((UInt32)i);
    if (capacities.empty() || capacities.back() != v.Capacity()) capacities.push_back(v.Capacity());
  }
  // The capacity grows by one up to 8, then by 8 up to 64, then by a quarter: 64 to 80, 80 to 100,
  // 125 to 156 (+31) and 156 to 195 (+39).
  const std::vector<int> expected = {1, 2, 3, 4, 5, 6, 7, 8, 16, 24, 32, 40, 48, 56, 64, 80, 100, 125, 156, 195};
  EXPECT_EQ(capacities, expected);
  for (int i = 0; i < 160; i++) ASSERT_EQ(v[i], (UInt32)i);
}

// Delete trims count to what lies past index. For example, (5, 10) on 8 items removes 5 to 7, and
// (8, 1) starts at the end and removes nothing.
TEST(SfxVector, DeleteClampsToSize) {
  struct Case {
    int index, count;
    std::vector<int> left;
  } cases[] = {
      {5, 10, {0, 1, 2, 3, 4}},
      {8, 1, {0, 1, 2, 3, 4, 5, 6, 7}},
      {0, 2, {2, 3, 4, 5, 6, 7}},
      {3, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case &c : cases) {
    CIntVector v;
    for (int i = 0; i < 8; i++) v.Add(i);
    v.Delete(c.index, c.count);
    std::vector<int> got(v.Data(), v.Data() + v.Size());
    EXPECT_EQ(got, c.left) << c.index << "," << c.count;
  }
}

TEST(SfxVector, ReserveThrowsOnBadSizes) {
  CRecordVector<UInt64> v;
  try {
    // A negative size throws 0x100EC1, and a byte total that overflows throws 0x100EC2.
    v.Reserve(-1);
    FAIL();
  } catch (int e) {
    EXPECT_EQ(e, 0x100EC1);
  }
  try {
    v.Reserve(0x40000000);  // 8 GiB of 8-byte items: the product does not fit 32 bits
    FAIL();
  } catch (int e) {
    EXPECT_EQ(e, 0x100EC2);
  }
  // Pointers are 8 bytes here; the check must hold for them as well.
  CPointerVector p;
  // 0x20000000 pointers of 8 bytes each make 2^32 bytes, which also overflows 32 bits.
  EXPECT_THROW(p.Reserve(0x20000000), int);
  v.Reserve(0);
  // Reserving zero allocates nothing.
  EXPECT_EQ(v.Capacity(), 0);
}

TEST(SfxVector, CopyAndAppendKeepOrder) {
  CIntVector a;
  for (int i = 0; i < 10; i++) a.Add(i);
  CIntVector b(a);
  b += a;
  ASSERT_EQ(b.Size(), 20);
  EXPECT_EQ(b[10], 0);
  EXPECT_EQ(b[19], 9);
  b.Insert(0, -1);
  EXPECT_EQ(b[0], -1);
  EXPECT_EQ(b[1], 0);
}

// Counts live instances, so the test can see copies being made and destroyed.
struct CCounted {
  static int Alive;
  int Value;
  explicit CCounted(int v = 0) : Value(v) { Alive++; }
  CCounted(const CCounted &o) : Value(o.Value) { Alive++; }
  ~CCounted() { Alive--; }
};
int CCounted::Alive = 0;

TEST(SfxVector, ObjectVectorOwnsItsItems) {
  {
    CObjectVector<CCounted> v;
    // Each temporary is destroyed after Add, so only the vector's own copies stay alive.
    for (int i = 0; i < 5; i++) v.Add(CCounted(i));
    EXPECT_EQ(CCounted::Alive, 5);
    // This removes the items holding 1 and 2, so index 1 now holds 3.
    v.Delete(1, 2);
    EXPECT_EQ(CCounted::Alive, 3);
    EXPECT_EQ(v[1].Value, 3);
    // The copy duplicates each item, giving 3 more live objects.
    CObjectVector<CCounted> copy(v);
    EXPECT_EQ(CCounted::Alive, 6);
  }
  // Leaving the scope destroys the items of both vectors.
  EXPECT_EQ(CCounted::Alive, 0);
}

// Capacity counts the room for the terminator: SetCapacity(c - 1) reports c. Each case fixes the
// exact capacity after one character overflows a full buffer.
TEST(SfxString, GrowthSteps) {
  struct Case {
    int capacity;
    int grown;
  } cases[] = {{4, 9}, {64, 81}, {100, 151}, {17, 34}};
  for (const Case &c : cases) {
    UString s;
    s.SetCapacity(c.capacity - 1);
    ASSERT_EQ(s.Capacity(), c.capacity);
    for (int i = 0; i < c.capacity - 1; i++) s += u'x';
    ASSERT_EQ(s.Capacity(), c.capacity);
    s += u'y';
    EXPECT_EQ(s.Capacity(), c.grown) << c.capacity;
    EXPECT_EQ(s.Length(), c.capacity);
    // The terminator is kept past the last character after growth.
    EXPECT_EQ(s[s.Length()], 0);
  }
  UString empty;
  EXPECT_EQ(empty.Capacity(), 4);
  EXPECT_EQ(empty[0], 0);
}

TEST(SfxString, ReplaceDeleteAndBuffer) {
  UString s(u"a/b/c");
  // Replacing a character with itself counts no replacements.
  EXPECT_EQ(s.Replace(u'/', u'/'), 0);
  EXPECT_EQ(s, UString(u"a/b/c"));
  EXPECT_EQ(s.Replace(u'/', u'\\'), 2);
  EXPECT_EQ(s, UString(u"a\\b\\c"));
  // The count is clamped to the string's end.
  s.Delete(1, 100);
  EXPECT_EQ(s, UString(u"a"));
  WChar *p = s.GetBuffer(10);
  p[0] = 'x';
  p[1] = 'y';
  p[2] = 0;
  // ReleaseBuffer takes the length from the written terminator.
  s.ReleaseBuffer();
  EXPECT_EQ(s.Length(), 2);
  AString a("abc");
  a += "def";
  // Assigning from a pointer into the string's own buffer must still copy the right text.
  a = a.Ptr() + 2;  // a part of itself
  EXPECT_EQ(a, AString("cdef"));
}

TEST(SfxString, Comparisons) {
  EXPECT_EQ(StringCompareW(u"abc", u"abc"), 0);
  EXPECT_EQ(StringCompareW(u"ab", u"abc"), -1);
  // U+D800 sorts above 'a' as an unsigned 16-bit code unit.
  EXPECT_EQ(StringCompareW(u"\xD800", u"a"), 1);
  EXPECT_EQ(StringCompareA("\xC0", "a"), 1);  // bytes compare unsigned
  EXPECT_EQ(StringCompareNoCaseW(u"ReadMe.TXT", u"readme.txt"), 0);
  EXPECT_EQ(StringCompareNoCaseW(u"a", u"B"), -1);
}

TEST(SfxString, PathForms) {
  EXPECT_EQ(MakeSlashPath(UString(u"a\\b\\c")), UString(u"a/b/c"));
  EXPECT_EQ(MakeBackslashPath(UString(u"a/b/")), UString(u"a\\b\\"));
  EXPECT_EQ(MakeBackslashPathNoTrailing(UString(u"a/b/")), UString(u"a\\b"));
  EXPECT_EQ(MakeBackslashPathNoTrailing(UString(u"")), UString(u""));
  EXPECT_TRUE(EndsWithSlashA(AString("dir/"), 949));
  EXPECT_FALSE(EndsWithSlashA(AString("dir"), 949));
  EXPECT_FALSE(EndsWithSlashA(AString(""), 0));
}

}  // namespace
