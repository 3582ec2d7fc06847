// GNU tar's pax sparse members (forms 0.0, 0.1 and 1.0): the library lists them with their
// stored stretches only and leaves the pax records in the item's comment; these put each
// stretch at its place in the file, the gaps between them left as holes.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "EngineHeaders.h"

namespace sevenzip {

class CEngineOutStream;

struct CPaxSparseMember {
  std::wstring name;  // the file's own name, '/'-separated as stored; empty when none was given
  UINT64 realSize = 0;
  bool mapInData = false;  // 1.0: the map leads the stored data, in 512-byte blocks
  std::vector<std::pair<UINT64, UINT64>> map;  // offset and length of each stored stretch
};

// Reads the sparse records of a comment; false for none, for a form this reader does not know
// and for a map that does not fit the file (stretches out of order or past its end).
bool ReadPaxSparseMember(const wchar_t* comment, CPaxSparseMember* out);

// Takes the member's stored data and writes each stretch at its offset of the file.
class CSparseExpandStream final : public ISequentialOutStream {
 public:
  // out: the file, one reference held, or null for a test (the data is checked against the
  // map, nothing is written); storedSize: the member's stored data in bytes.
  CSparseExpandStream(CEngineOutStream* out, CPaxSparseMember member, UINT64 storedSize);
  STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(Write)(const void* data, UINT32 size, UINT32* processed) override;
  // After the last write: whether the data filled the map exactly; the file then gets its
  // full size.
  bool Finish();

 private:
  ~CSparseExpandStream();
  // The map at the head of a 1.0 member's data: decimal lines, a count then offset and
  // length pairs, padded to a whole block; lines opening with '#' are comments.
  bool TakeMapText(const BYTE*& data, UINT32& size);
  bool CheckMap() const;

  std::atomic<ULONG> refs_{0};
  CEngineOutStream* out_;
  CPaxSparseMember member_;
  UINT64 storedSize_;
  bool mapRead_;
  std::string mapText_;
  size_t stretch_ = 0;  // the stretch being written
  UINT64 written_ = 0;  // of it
  bool failed_ = false;
};

}  // namespace sevenzip
