// libFuzzer target: the RAR filter machine's program reader and interpreter over arbitrary
// program code (its check byte made right, so that every input is decoded), run over a block;
// then a built-in routine with registers taken from the input.
// A smaller command budget than the decoder's keeps endless programs from slowing the fuzzer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "RarVm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0x10000) return 0;
  static RarVm vm;
  if (!vm.Init()) return 0;
  std::vector<uint8_t> code(data, data + size);
  code[0] = 0;
  for (size_t i = 1; i < code.size(); i++) code[0] ^= code[i];
  RarFilter program;
  RarVm::Prepare(code.data(), code.size(), &program);
  // Two runs of the program over a block of the code's own bytes, as the decoder runs a filter.
  for (int run = 0; run < 2; run++) {
    RarFilter f;
    f.standard = program.standard;
    f.code = program.code;
    f.staticData = program.staticData;
    const uint32_t length = static_cast<uint32_t>(size);
    f.initR[0] = data[1];
    f.initR[3] = RarVm::kGlobalAddr;
    f.initR[4] = length;
    f.initR[5] = static_cast<uint32_t>(run);
    f.globalData.assign(RarVm::kFixedGlobalSize, 0);
    for (int i = 0; i < 7; i++)
      for (int k = 0; k < 4; k++) f.globalData[4 * i + k] = static_cast<uint8_t>(f.initR[i] >> (8 * k));
    for (int k = 0; k < 4; k++) f.globalData[0x1C + k] = static_cast<uint8_t>(length >> (8 * k));
    memcpy(vm.Memory(), data, size);
    vm.Execute(&f, 200000);
    // The window handed back always lies inside the memory.
    if (f.filteredSize && (f.filteredData < vm.Memory() || f.filteredData + f.filteredSize > vm.Memory() + RarVm::kMemSize))
      __builtin_trap();
  }
  // The built-in routines, as a stream may call them: the filter's number and R0, R1 and R6
  // (row length, red position, channel count, file offset) from the input, over the block.
  if (size >= 14) {
    auto word = [data](size_t at) {
      return uint32_t(data[at]) | (uint32_t(data[at + 1]) << 8) | (uint32_t(data[at + 2]) << 16) | (uint32_t(data[at + 3]) << 24);
    };
    RarFilter f;
    f.standard = 1 + data[1] % 7;
    f.initR[0] = word(2);
    f.initR[1] = word(6);
    f.initR[3] = RarVm::kGlobalAddr;
    f.initR[4] = static_cast<uint32_t>(size);
    f.initR[6] = word(10);
    f.globalData.assign(RarVm::kFixedGlobalSize, 0);
    for (int k = 0; k < 4; k++) f.globalData[0x1C + k] = static_cast<uint8_t>(size >> (8 * k));
    memcpy(vm.Memory(), data, size);
    vm.Execute(&f);
    if (f.filteredSize && (f.filteredData < vm.Memory() || f.filteredData + f.filteredSize > vm.Memory() + RarVm::kMemSize))
      __builtin_trap();
  }
  return 0;
}
