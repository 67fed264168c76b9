// Decodes one picture file and scales it to a 279 x 101 news thumbnail, as
// the news task does.
//   thumbnail_file PICTURE
#include <cstdio>
#include <fstream>
#include <iterator>

#include "news/news.h"
#include "news/thumbnail.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: thumbnail_file PICTURE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto data = kestrune::asBytes(bytes);
  if (!kestrune::pictureSize(data)) return 1;
  auto picture = kestrune::decodeImage(data);
  if (!picture) {
    std::fprintf(stderr, "%s\n", picture.error().message().c_str());
    return 1;
  }
  const auto out = kestrune::newsThumbnailPixels(*picture, 279, 101);
  return out.size() == 279u * 101 * 4 ? 0 : 1;
}
