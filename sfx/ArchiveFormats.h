// The contract that both archive handlers keep (property ids and their value types, item
// results) and the static format registry in which each handler enters its record.
#pragma once

#include "core/Interfaces.h"

enum {
  kpidPath = 3,
  kpidName = 4,
  kpidExtension = 5,
  kpidIsDir = 6,
  kpidSize = 7,
  kpidPackSize = 8,
  kpidAttrib = 9,
  kpidCTime = 10,
  kpidATime = 11,
  kpidMTime = 12,
  kpidSolid = 13,
  kpidEncrypted = 15,
  kpidCRC = 19,
  kpidIsAnti = 21,
  kpidMethod = 22,
  kpidHostOS = 23,
  kpidBlock = 27,
  kpidComment = 28,
  kpidPosition = 29,
  kpidNumSubDirs = 31,
  kpidNumSubFiles = 32,
  kpidUnpackVer = 33,
  kpidOffset = 36,
  kpidNumBlocks = 38,
  kpidTimeType = 40,
  kpidBit64 = 41,
  kpidPhySize = 44,
  kpidHeadersSize = 45,
};

// Extract's count that means every item in index order (the index array is then not read).
constexpr UInt32 kExtractAllItems = 0xFFFFFFFF;

typedef IArchiveReader *(*CreateArchiveReaderFunc)();
typedef IArchiveWriter *(*CreateArchiveWriterFunc)();

struct ArchiveFormatRecord {
  const WChar *Name;
  const WChar *Ext;  // extensions separated by single blanks
  const WChar *AddExt;
  Byte ClassId;
  Byte Signature[16];
  UInt32 SignatureSize;
  UInt32 KeepName;
  CreateArchiveReaderFunc CreateReader;
  CreateArchiveWriterFunc CreateWriter;
};

constexpr int kNumArcsMax = 48;

// Appends while fewer than 48 are registered (a full table drops the record silently);
// returns the count.
int RegisterArc(const ArchiveFormatRecord *arc);
int GetNumberOfArcs();
const ArchiveFormatRecord *GetArc(int index);

// One row of a handler's property-information table.
struct CStatProp {
  PROPID PropId;
  VARTYPE VarType;
};

// GetPropertyInfo and GetArchivePropertyInfo over a table: the name is always none;
// E_INVALIDARG for an index past the table.
HRESULT GetPropInfoFromTable(const CStatProp *props, UInt32 numProps, UInt32 index, BSTR *name, PROPID *propId,
                             VARTYPE *varType);
