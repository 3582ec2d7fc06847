// Tar reader: 512-byte header blocks, each followed by its data in whole blocks.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>
#include "VeskExtractor.h"

class CVeskDecodedInStream;

// Whether a gzip, bzip2 or xz file (read from its start) holds a tar with one of GNU's own
// sparse members among its first headers: such a tar is read here, holes kept, where the
// outside library would write them out through a decoded copy.
bool CompressedTarHoldsGnuSparse(IVeskInStream* stream);
// The same over the tar itself, read from its start (a decoded stream).
bool TarHeadHoldsGnuSparse(IVeskInStream* tar);

// A member that cannot be given content (a link, a sparse map that cannot be expanded): the
// error its extraction gives.
class CVeskTarLinkData final : public VeskExtraData {
 public:
  explicit CVeskTarLinkData(VeskError error) : refusal(error) {}
  VeskError refusal;
  // A symbolic link's target as stored: made by a caller whose streams make links (which
  // decide whether it is safe), refused with the error above by any other.
  std::wstring symbolicTarget;
  // Read on from a stream: a hard link's member by its name, for the caller's stream to find
  // among the files it made (the member's data is behind and cannot be read again).
  std::wstring hardTarget;
};

// A sparse member: the stretches of the file that its data holds, in order, as (offset, length);
// everything between them, and up to the item's size, is zeros.
class CVeskTarSparseData final : public VeskExtraData {
 public:
  std::vector<std::pair<int64_t, int64_t>> map;
};

class CVeskUnTar final : public CVeskExtractorImpl {
 public:
  // compressed: the input is a gzip, bzip2 or xz file holding the tar, read as it decodes.
  explicit CVeskUnTar(bool compressed = false) : compressed_(compressed) { ResetReader(); }
  ~CVeskUnTar() override { Close(); }

  BOOL Open(IVeskInStream* stream, int64_t startOffset) override;
  BOOL ReadHeaders() override;
  void ResetReader() override {
    files_.clear();
    hardLinks_.clear();
    accessTimes_.clear();
    linkable_.clear();
    indexed_ = 0;
    streaming_ = false;
    memberEnd_ = -1;
    firstPending_ = false;
    startPending_ = false;
  }
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override;

  // Reads on from stream, which a reader of the same tar left standing just past the headers of
  // the member named memberPath and which can go back over what it still holds: the tar is read
  // from that member's first header on, member by member (NextMember, the first time that
  // member), each extracted as it comes, so that nothing is decoded twice. False (error set)
  // when that member's headers are not there.
  BOOL ResumeAt(IVeskInStream* stream, const wchar_t* memberPath);
  // Reads a tar from stream's start the same way, member by member, each extracted as it comes:
  // a plain tar is read once, its headers with its data.
  BOOL StreamFromStart(IVeskInStream* stream);
  // The access time a member's own pax record names; false when it names none.
  bool AccessTime(int index, FILETIME* out) const {
    auto found = accessTimes_.find(index);
    if (found == accessTimes_.end()) return false;
    *out = found->second;
    return true;
  }
  // Lists the next member of a tar read on from a stream: its index; -1 at the tar's end
  // (error 0) or on failure (error set).
  int NextMember();

 protected:
  VeskError ItemRefusal(const VeskItemInfo* item) override;
  // A symbolic link member keeps its target in its header, not in data.
  bool LinkTarget(int index, VeskItemInfo* item, std::wstring* target) override;
  const wchar_t* HardLinkName(int index, const VeskItemInfo* item) const override;
  int HardLinkMember(int index) const override {
    auto found = hardLinks_.find(index);
    return found == hardLinks_.end() ? -1 : found->second;
  }

 private:
  // Writes a sparse member: its data stretches at their offsets, zeros between and behind.
  BOOL ExtractSparseItem(VeskItemInfo* item, const CVeskTarSparseData& sparse, IVeskOutStream* output);
  // A hard link takes the data of the member it names; a symbolic link keeps its target, and
  // is refused to streams that make no links: with error 4 when its target would leave the
  // folder it stands in.
  void ResolveLink(VeskItemInfo* item, char type, const std::wstring& target);

  BOOL ReadTarHeaders();
  // Takes stream to be read on member by member; false (error set) when it cannot be.
  BOOL BeginStreaming(IVeskInStream* stream);
  // Reads the header blocks of one member, and the records before it that describe it, from the
  // input's position: 1 when it was listed (*dataEnd: where its data ends), 0 at the tar's end,
  // -1 on failure (error set). atStart: nothing of the tar was read before.
  int ReadMember(bool atStart, int64_t* dataEnd);
  // Where the GNU sparse member whose headers end exactly at end begins (its header, or the
  // records before it that name or describe it); -1 when it is not in the bytes from earliest on.
  // The caller checks that the member read from there is the one it named.
  int64_t FindMemberHeaders(int64_t earliest, int64_t end);

  const bool compressed_;
  // Read on from a stream member by member: nothing behind can be read again.
  bool streaming_ = false;
  int64_t memberEnd_ = -1;  // where the data of the member listed last ends
  bool firstPending_ = false;  // the member named by ResumeAt is listed, not yet given out
  bool startPending_ = false;  // read from the tar's start, nothing of it read yet
  // A header of the listing was refused (a malformed pax record, a sparse map that cannot be
  // used): the listing goes on, and ends as damaged.
  bool refusedHeader_ = false;
  // The input ended where a header or the end blocks belong: what a cut at a member's boundary
  // leaves. Every whole member is listed, and the archive is cut short.
  bool endMissing_ = false;

  // Files listed so far by their contained path, for hard links. The index is built only when
  // an archive has hard links: the items that a link may name wait in linkable_ until then.
  void IndexLinkable();
  std::unordered_map<std::wstring, int> files_;
  // Hard-link items by index, with the member whose data they share.
  std::unordered_map<int, int> hardLinks_;
  std::vector<int> linkable_;
  std::unordered_map<int, FILETIME> accessTimes_;
  size_t indexed_ = 0;
};
