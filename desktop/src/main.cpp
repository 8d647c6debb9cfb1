#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  bool mcp = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "mcp") mcp = true;
  if (mcp) {
    std::fputs("[quillmere-desktop mcp] failed to start: the agent server is not built yet\n", stderr);
    return 1;
  }
  std::fputs("quillmere-desktop: the desktop window is not built yet; run `quillmere-desktop mcp`\n",
             stderr);
  return 1;
}
