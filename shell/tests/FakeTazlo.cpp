// Stands in for Tazlo: in shell mode it takes the hand-over block as the real one does and
// writes what it got, one line each (UTF-8): "argv <arguments>", "kind <n>", "count <n>",
// then "<name>|<value>" or "!<index>" for an entry without a bar. TAZLO_FAKE_MODE=ignore
// leaves the block alone (the writer then times out).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ShellHandOver.h"

int main(int argc, char** argv) {
  const char* dump = getenv("TAZLO_FAKE_DUMP");
  const char* mode = getenv("TAZLO_FAKE_MODE");
  if (!dump) return 2;
  std::string text = "argv";
  for (int i = 1; i < argc; ++i) text += std::string(" ") + argv[i];
  text += "\n";
  if (argc > 1 && std::string(argv[1]) == "/shell" && !(mode && std::string(mode) == "ignore")) {
    CShellHandOver block;
    const int taken = block.Receive();
    text += "taken " + std::to_string(taken) + "\nkind " + std::to_string(block.GetKind()) + "\ncount " +
            std::to_string(block.GetCount()) + "\n";
    for (uint32_t i = 0; i < block.GetCount(); ++i) {
      const wchar_t* name = block.GetName(i);
      const wchar_t* value = block.GetValue(i);
      if (!name || !value) {
        text += "!" + std::to_string(i) + "\n";
        continue;
      }
      text += winplat::WideToUtf8(name) + "|" + winplat::WideToUtf8(value) + "\n";
    }
  }
  // Written whole under another name first, so the test never reads half of it.
  const std::string temporary = std::string(dump) + ".part";
  FILE* out = fopen(temporary.c_str(), "wb");
  if (!out) return 3;
  fwrite(text.data(), 1, text.size(), out);
  fclose(out);
  return rename(temporary.c_str(), dump) == 0 ? 0 : 4;
}
