// PNG and JPEG decoding with the Windows Imaging Component.
#include <windows.h>
#include <wincodec.h>

#include <string>

#include "platform/image_decoder.h"
#include "win32/com.h"
#include "win32/system_error.h"

namespace kestrune {

namespace {

using win32::ComPtr;

// Larger pictures are refused before any pixel memory is taken.
constexpr std::uint64_t kMaxPixels = 64u << 20;

Error wicError(std::string_view what, HRESULT hr) {
  return win32::errorFromCode(std::string("decode: ") + std::string(what), static_cast<DWORD>(hr), ErrorDomain::HResult);
}

}  // namespace

// Decodes the first frame of a PNG or JPEG into tightly packed RGBA rows, top row first. Each WIC
// object is made from the one before it, and a failure at any step returns an error while the
// ComPtr locals release what exists.
Result<DecodedImage> decodeImage(ByteView data) {
  // The WIC stream takes a 32-bit length, so a larger size would be cut by the cast below.
  if (data.size() > 0xFFFFFFFFu) return fail("decode: picture too large");
  // Declared before the interface pointers, so it is destroyed after them.
  const win32::ComScope com;
  ComPtr<IWICImagingFactory> factory;
  HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(factory.put()));
  if (FAILED(hr)) return std::unexpected(wicError("imaging factory", hr));
  ComPtr<IWICStream> stream;
  if (FAILED(hr = factory->CreateStream(stream.put()))) return std::unexpected(wicError("stream", hr));
  // The stream reads the caller's bytes without copying them, so `data` must stay valid until
  // decoding ends.
  if (FAILED(hr = stream->InitializeFromMemory(const_cast<BYTE*>(data.data()), static_cast<DWORD>(data.size())))) {
    return std::unexpected(wicError("stream", hr));
  }
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                   decoder.put()))) {
    return fail("not a PNG or JPEG picture");
  }
  GUID format{};
  // WIC picks among all installed codecs and would also open a BMP or GIF, so the container is
  // checked here.
  if (FAILED(decoder->GetContainerFormat(&format)) ||
      (format != GUID_ContainerFormatPng && format != GUID_ContainerFormatJpeg)) {
    return fail("not a PNG or JPEG picture");
  }
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(hr = decoder->GetFrame(0, frame.put()))) return std::unexpected(wicError("frame", hr));
  ComPtr<IWICBitmapSource> rgba;
  if (FAILED(hr = ::WICConvertBitmapSource(GUID_WICPixelFormat32bppRGBA, frame.get(), rgba.put()))) {
    return std::unexpected(wicError("pixel format", hr));
  }
  UINT w = 0, h = 0;
  if (FAILED(hr = rgba->GetSize(&w, &h))) return std::unexpected(wicError("size", hr));
  // Multiplied in 64 bits, as 65536 x 65536 would wrap to 0 in 32. 8192 x 8192 is exactly the
  // limit and passes.
  if (w == 0 || h == 0 || static_cast<std::uint64_t>(w) * h > kMaxPixels) return fail("decode: picture too large");
  DecodedImage out;
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  // The stride is w * 4 with no padding. The pixel limit keeps the whole buffer within 268435456
  // bytes, so both 32-bit sizes fit.
  if (FAILED(hr = rgba->CopyPixels(nullptr, w * 4, static_cast<UINT>(out.rgba.size()), out.rgba.data()))) {
    return std::unexpected(wicError("pixels", hr));
  }
  return out;
}

}  // namespace kestrune
