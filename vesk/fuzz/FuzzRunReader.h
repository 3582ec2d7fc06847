// One fuzz input through one reader: open over memory, extract everything into dropped output,
// close.
#pragma once
#include <cstddef>
#include "FuzzDropStream.h"
#include "VeskExtractor.h"
#include "VeskInStream.h"

namespace {

void RunReader(CVeskExtractorImpl* reader, const void* data, size_t size, VeskFormat format,
               const char* password = nullptr) {
  auto* stream = new CVeskInMemStream(data, static_cast<uint32_t>(size), false);
  stream->AddRef();
  reader->SetFormat(format);
  reader->SetOutStreamFactory(DropFactory, nullptr);
  reader->SetCodePage(CP_UTF8);
  if (password) reader->SetPassword(password);
  reader->Open(stream, 0);
  reader->ExtractAll(L"/fuzz-target-never-written");
  reader->Close();
  stream->Release();
}

}  // namespace
