// PNG through libpng's simplified API, JPEG through libjpeg-turbo.
#include <png.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "platform/image_decoder.h"

namespace kestrune {

namespace {

constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Larger pictures are refused before any pixel memory is taken.
constexpr std::uint64_t kMaxPixels = 64u << 20;

// The first libpng call reads only the header, which gives the size to check before memory is
// taken; the second decodes the pixels as RGBA.
Result<DecodedImage> decodePng(ByteView data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    return fail(std::string("png: ") + image.message);
  }
  // Widened to 64 bits before multiplying, so the product cannot wrap. 8192 x 8192 is exactly the
  // limit and passes, taking 256 MiB as RGBA.
  if (static_cast<std::uint64_t>(image.width) * image.height > kMaxPixels) {
    png_image_free(&image);
    return fail("png: picture too large");
  }
  image.format = PNG_FORMAT_RGBA;
  DecodedImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    return fail("png: " + message);
  }
  return out;
}

struct JpegError {
  // Must stay the first member: libjpeg knows only this part, and onJpegError casts its address
  // back to the whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return, and its default ends the process. This one
// keeps the text and jumps back into decodeJpeg.
void onJpegError(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

Result<DecodedImage> decodeJpeg(ByteView data) {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = &onJpegError;
  DecodedImage out;
  // Nothing with a destructor is created between setjmp and the last libjpeg call.
  std::vector<std::uint8_t>* pixels = &out.rgba;
  // Zero on the first pass; after an error in a later libjpeg call, control returns here with 1.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return fail(std::string("jpeg: ") + err.message);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height > kMaxPixels) {
    jpeg_destroy_decompress(&cinfo);
    return fail("jpeg: picture too large");
  }
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  pixels->resize(static_cast<std::size_t>(out.width) * out.height * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    // libjpeg advances output_scanline itself. At width 100, row 3 starts at byte 1200.
    JSAMPROW row = pixels->data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

}  // namespace

// The leading bytes choose the decoder. Sizes are checked before those bytes are read, so short or
// empty data ends in the error.
Result<DecodedImage> decodeImage(ByteView data) {
  if (data.size() >= sizeof kPngSignature && std::memcmp(data.data(), kPngSignature, sizeof kPngSignature) == 0) {
    return decodePng(data);
  }
  if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return decodeJpeg(data);
  return fail("not a PNG or JPEG picture");
}

}  // namespace kestrune
