// Stands in for the browser in the test prefix: appends the address it was
// asked to open to the file named by KESTRUNE_URL_LOG.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int wmain(int argc, wchar_t** argv) {
  const wchar_t* log = _wgetenv(L"KESTRUNE_URL_LOG");
  if (log == nullptr || argc < 2) return 1;
  std::FILE* f = _wfopen(log, L"ab");
  if (f == nullptr) return 1;
  char utf8[4096] = {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, utf8, sizeof utf8, nullptr, nullptr);
  if (n > 1) std::fwrite(utf8, 1, static_cast<std::size_t>(n - 1), f);
  std::fputc('\n', f);
  std::fclose(f);
  return 0;
}
