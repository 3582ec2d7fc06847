/*
 * Keeps the format registry as a fixed array that RegisterArc fills, read back by count and by
 * index (nullptr outside 0 to count-1), and answers property-info queries from a handler's own
 * table.
 */
#include "ArchiveFormats.h"

// Filled at start-up and never emptied.
static const ArchiveFormatRecord *g_Arcs[kNumArcsMax];
static int g_NumArcs = 0;

int RegisterArc(const ArchiveFormatRecord *arc) {
  if (g_NumArcs < kNumArcsMax) g_Arcs[g_NumArcs++] = arc;
  return g_NumArcs;
}

int GetNumberOfArcs() { return g_NumArcs; }

const ArchiveFormatRecord *GetArc(int index) { return (index >= 0 && index < g_NumArcs) ? g_Arcs[index] : nullptr; }

HRESULT GetPropInfoFromTable(const CStatProp *props, UInt32 numProps, UInt32 index, BSTR *name, PROPID *propId,
                             VARTYPE *varType) {
  if (index >= numProps) return E_INVALIDARG;
  // The tables carry no names, so the name out-parameter is always cleared.
  if (name != nullptr) *name = nullptr;
  if (propId != nullptr) *propId = props[index].PropId;
  if (varType != nullptr) *varType = props[index].VarType;
  return S_OK;
}
