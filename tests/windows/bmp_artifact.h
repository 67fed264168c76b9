// Pictures the Windows tests keep as artefacts, as BMP files in the folder
// named by KESTRUNE_ARTIFACTS (nothing is written when it is unset).
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "win32/wide.h"

namespace kestrune::testing {

// width x height pixels, top row first, 4 bytes each (blue, green, red, and
// a fourth that GDI leaves at 0 where it fills: the file is made opaque).
inline bool saveBmpArtifact(const char* name, int width, int height, const std::uint8_t* bgra) {
  const char* dir = std::getenv("KESTRUNE_ARTIFACTS");
  if (dir == nullptr) return true;
  std::string path = dir;
  if (!path.empty() && path.front() == '/') path = "Z:" + path;
  path += std::string("\\") + name;
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  BITMAPINFOHEADER header{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  file.bfSize = static_cast<DWORD>(file.bfOffBits + bytes);
  std::vector<std::uint8_t> opaque(bgra, bgra + bytes);
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  std::FILE* f = _wfopen(win32::wide(path).c_str(), L"wb");
  if (f == nullptr) return false;
  std::fwrite(&file, sizeof file, 1, f);
  std::fwrite(&header, sizeof header, 1, f);
  std::fwrite(opaque.data(), 1, opaque.size(), f);
  std::fclose(f);
  return true;
}

}  // namespace kestrune::testing
