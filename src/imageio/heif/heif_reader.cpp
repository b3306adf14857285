// The HEIF reader: libheif parses the file and decodes the primary image into interleaved 8-bit
// RGB(A); this file checks the size, copies the pixels into the bitmap and fills the parameter
// block.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "heif_codec.h"
#include "heif_glue.h"
#include "imageio/isobmff.h"
#include "imageio/jpeg/exif.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "imaging/io_params.h"
#include "imaging/stream.h"

namespace kv {

namespace {

using namespace heif_glue;
using isobmff::FourCC;

// libheif's own per-side limit, which the reader only ever tightens.
constexpr std::int64_t kLibraryMaxSide = 32768;
// The largest coding block of HEVC (and AV1's usual superblock), in pixels on a side.
constexpr int kCodingBlock = 64;

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::uint64_t BigEndian64(const std::uint8_t* p) {
    return (std::uint64_t{BigEndian32(p)} << 32) | BigEndian32(p + 4);
}

// ---- what libheif 1.15 checks only with an assertion ----
//
// An "iden" or "iovl" image names the items it is made of by "dimg" references, and libheif
// decodes them as images without checking that they are: an item of another type ends the
// process. The reader looks at the item types and references itself first.

// One box of Data: its type and body, [Body, End).
struct TBox {
    std::uint32_t Type = 0;
    std::size_t Body = 0;
    std::size_t End = 0;
};

// The box at Pos (within [Pos, End)), Pos then behind it; false at the end or on a malformed box.
bool NextBox(const std::vector<std::uint8_t>& Data, std::size_t& Pos, std::size_t End, TBox& Box) {
    if (End < Pos || End - Pos < 8) return false;
    std::uint64_t size = BigEndian32(&Data[Pos]);
    std::size_t header = 8;
    if (size == 1) {
        if (End - Pos < 16) return false;
        size = BigEndian64(&Data[Pos + 8]);
        header = 16;
    } else if (size == 0) {
        size = End - Pos;
    }
    if (size < header || size > End - Pos) return false;
    Box = {BigEndian32(&Data[Pos + 4]), Pos + header, Pos + static_cast<std::size_t>(size)};
    Pos = Box.End;
    return true;
}

// An unsigned big-endian number of Bytes (2 or 4) at Pos, Pos then behind it.
bool ReadNumber(const std::vector<std::uint8_t>& Data, std::size_t& Pos, std::size_t End, int Bytes,
                std::uint32_t& Value) {
    if (End < Pos || End - Pos < static_cast<std::size_t>(Bytes)) return false;
    Value = Bytes == 2 ? (std::uint32_t{Data[Pos]} << 8) | Data[Pos + 1] : BigEndian32(&Data[Pos]);
    Pos += static_cast<std::size_t>(Bytes);
    return true;
}

// The body of the top-level "meta" box of the stream from Start; empty when there is none, when
// it is larger than any file needs, or when the stream fails.
std::vector<std::uint8_t> MetaBox(TStream& Stream, std::int64_t Start, std::int64_t Size) try {
    constexpr std::int64_t kMaxMeta = std::int64_t{64} << 20;
    std::int64_t pos = 0;
    while (Size - pos >= 8) {
        std::uint8_t head[16];
        Stream.SetPosition(Start + pos);
        const std::int64_t got = Stream.Read(head, std::min<std::int64_t>(16, Size - pos));
        if (got < 8) break;
        std::uint64_t size = BigEndian32(head);
        std::int64_t header = 8;
        if (size == 1) {
            if (got < 16) break;
            size = BigEndian64(head + 8);
            header = 16;
        } else if (size == 0) {
            size = static_cast<std::uint64_t>(Size - pos);
        }
        if (size < static_cast<std::uint64_t>(header) ||
            size > static_cast<std::uint64_t>(Size - pos))
            break;
        if (BigEndian32(head + 4) == FourCC("meta")) {
            const std::int64_t body = static_cast<std::int64_t>(size) - header;
            if (body > kMaxMeta) break;
            std::vector<std::uint8_t> data(static_cast<std::size_t>(body));
            Stream.SetPosition(Start + pos + header);
            if (Stream.Read(data.data(), body) != body) break;
            return data;
        }
        pos += static_cast<std::int64_t>(size);
    }
    return {};
} catch (...) {
    // A stream that fails here counts as a short read, as it does for libheif.
    return {};
}

bool IsImageType(std::uint32_t Type) {
    for (const std::uint32_t t : {FourCC("hvc1"), FourCC("grid"), FourCC("iden"), FourCC("iovl"),
                                  FourCC("av01"), FourCC("vvc1")})
        if (Type == t) return true;
    return false;
}

// False when an image item's "dimg" reference names an item that is not an image, and when the
// meta box, its item list or its references are not a clean sequence of boxes (libheif reads
// some of those leniently, so that what it makes of them cannot be told), or name an item twice.
bool ReferencesNameImages(TStream& Stream, std::int64_t Start, std::int64_t Size) {
    const std::int64_t saved = Stream.Position();
    const std::vector<std::uint8_t> meta = MetaBox(Stream, Start, Size);
    Stream.SetPosition(saved);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> types;  // item ID, item type
    std::vector<std::pair<std::uint32_t, std::uint32_t>> refs;   // from, to ("dimg")
    std::size_t pos = 4;                                         // version and flags
    TBox box;
    while (NextBox(meta, pos, meta.size(), box)) {
        if (box.End - box.Body < 4) continue;
        const int version = meta[box.Body];
        std::size_t at = box.Body + 4;
        TBox child;
        if (box.Type == FourCC("iinf")) {
            std::uint32_t count = 0;
            if (!ReadNumber(meta, at, box.End, version == 0 ? 2 : 4, count)) return false;
            while (NextBox(meta, at, box.End, child)) {
                if (child.Type != FourCC("infe") || child.End - child.Body < 4) continue;
                const int infeVersion = meta[child.Body];
                if (infeVersion < 2) continue;  // no item type
                std::size_t p = child.Body + 4;
                std::uint32_t id = 0, protection = 0, type = 0;
                if (!ReadNumber(meta, p, child.End, infeVersion == 2 ? 2 : 4, id) ||
                    !ReadNumber(meta, p, child.End, 2, protection) ||
                    !ReadNumber(meta, p, child.End, 4, type))
                    return false;
                types.emplace_back(id, type);
            }
        } else if (box.Type == FourCC("iref")) {
            const int idBytes = version == 0 ? 2 : 4;
            while (NextBox(meta, at, box.End, child)) {
                if (child.Type != FourCC("dimg")) continue;
                std::size_t p = child.Body;
                std::uint32_t from = 0, count = 0, to = 0;
                if (!ReadNumber(meta, p, child.End, idBytes, from) ||
                    !ReadNumber(meta, p, child.End, 2, count))
                    return false;
                for (std::uint32_t i = 0; i < count; ++i) {
                    if (!ReadNumber(meta, p, child.End, idBytes, to)) return false;
                    refs.emplace_back(from, to);
                }
            }
        } else {
            continue;
        }
        if (at != box.End) return false;
    }
    if (pos != meta.size()) return false;
    std::sort(types.begin(), types.end());
    if (std::adjacent_find(types.begin(), types.end(), [](const auto& a, const auto& b) {
            return a.first == b.first;
        }) != types.end())
        return false;
    auto isImage = [&types](std::uint32_t id) {
        const auto it = std::lower_bound(types.begin(), types.end(), std::make_pair(id, 0u));
        return it != types.end() && it->first == id && IsImageType(it->second);
    };
    return std::all_of(refs.begin(), refs.end(),
                       [&](const auto& r) { return !isImage(r.first) || isImage(r.second); });
}

// The EXIF item: a 32-bit offset from the end of that field to the TIFF header, then the data.
void ReadExif(const heif_image_handle* handle, std::int64_t limit, TIOParams& params) {
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return;
    const std::vector<std::uint8_t> item = MetadataBlock(handle, id, limit);
    if (item.size() < 4) return;
    const std::uint32_t offset = BigEndian32(item.data());
    if (offset > item.size() - 4) return;
    const std::vector<std::uint8_t> block =
        isobmff::ExifBlockFromTiff(item.data() + 4 + offset, item.size() - 4 - offset);
    if (!block.empty()) DecodeEXIFBlock(params, block.data(), block.size());
}

// The first "mime" item that holds XMP.
void ReadXmp(const heif_image_handle* handle, std::int64_t limit, TIOParams& params) {
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, "mime");
    if (count <= 0) return;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    const int listed =
        heif_image_handle_get_list_of_metadata_block_IDs(handle, "mime", ids.data(), count);
    for (int i = 0; i < listed; ++i) {
        const char* type = heif_image_handle_get_metadata_content_type(handle, ids[i]);
        if (type == nullptr || std::string(type) != "application/rdf+xml") continue;
        const std::vector<std::uint8_t> item = MetadataBlock(handle, ids[i], limit);
        if (item.empty()) continue;
        params.XMP_Info.assign(item.begin(), item.end());
        return;
    }
}

void ReadMetadata(const heif_image_handle* handle, std::int64_t limit, TIOParams& params) {
    const std::vector<std::uint8_t> icc = IccProfile(handle, limit);
    if (!icc.empty()) params.InputICCProfile().LoadFromBuffer(icc.data(), icc.size());
    ReadExif(handle, limit, params);
    ReadXmp(handle, limit, params);
}

// Interleaved RGB or RGBA rows to blue, green, red and the alpha channel. False when any pixel
// is not opaque.
bool CopyPixels(const heif_image* image, bool alpha, TImgBitmap& bitmap) {
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    const int step = alpha ? 4 : 3;
    TImgBitmap* alphaChannel = alpha ? &bitmap.AlphaChannel() : nullptr;
    bool opaque = true;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = plane + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint8_t* dst = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x, src += step, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
        if (alphaChannel != nullptr) {
            const std::uint8_t* a = plane + static_cast<std::ptrdiff_t>(y) * stride + 3;
            std::uint8_t* out = alphaChannel->ScanLine(y);
            std::uint8_t all = 255;
            for (int x = 0; x < w; ++x, a += 4) {
                out[x] = *a;
                all &= *a;
            }
            opaque = opaque && all == 255;
        }
    }
    return opaque;
}

bool Read(TStream& stream, TImgBitmap& bitmap, TIOParams& params, const TProgressRec& progress) {
    progress.Report(0);
    if (progress.Aborted()) return false;
    InitLibrary();

    TStreamSource source;
    source.Stream = &stream;
    source.Start = stream.Position();
    source.Size = std::max<std::int64_t>(stream.Size() - source.Start, 0);

    const TContextPtr context(heif_context_alloc());
    if (!context) return false;
    const std::int64_t maxSide = std::min(kLibraryMaxSide, ImageGlobalSettings().MaxImageBytes / 3);
    heif_context_set_maximum_image_size_limit(context.get(),
                                              static_cast<int>(std::max<std::int64_t>(maxSide, 1)));
    if (ReadFromStream(context.get(), source).code != heif_error_Ok) return false;
    if (!ReferencesNameImages(stream, source.Start, source.Size)) return false;

    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return false;
    const THandlePtr handle(rawHandle);
    const int w = heif_image_handle_get_width(handle.get());
    const int h = heif_image_handle_get_height(handle.get());
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());

    params.ImageCount = 1;
    params.Width = params.OriginalWidth = w;
    params.Height = params.OriginalHeight = h;
    params.BitsPerSample = bits > 0 ? bits : 8;
    params.SamplesPerPixel = alpha ? 4 : 3;
    if (params.GetMetaData) ReadMetadata(handle.get(), source.Size, params);

    // The file's thumbnail item instead of the image when asked for, as a JPEG gives its EXIF
    // thumbnail: a file without one loads nothing. The sizes above stay the image's.
    THandlePtr thumbnail;
    if (params.JPEG_GetExifThumbnail) {
        heif_item_id id = 0;
        if (heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), &id, 1) != 1) return false;
        heif_image_handle* rawThumbnail = nullptr;
        if (heif_image_handle_get_thumbnail(handle.get(), id, &rawThumbnail).code != heif_error_Ok)
            return false;
        thumbnail.reset(rawThumbnail);
    }
    const heif_image_handle* item = thumbnail ? thumbnail.get() : handle.get();
    const bool itemAlpha = heif_image_handle_has_alpha_channel(item) != 0;
    if (!isobmff::DecodedSizeAcceptable(heif_image_handle_get_width(item),
                                        heif_image_handle_get_height(item), itemAlpha, source.Size))
        return false;
    // A grid or overlay image is drawn on a canvas of the size its own data declares, which
    // libheif checks against nothing but the per-side limit, when it decodes. A valid file's
    // canvas is the size its "ispe" box gives: hold the limit to that box's longer side, so that
    // a few bytes cannot make a small image allocate a gigapixel canvas. libheif checks the coded
    // pictures against the same limit, and HEVC codes whole 64-pixel blocks: they may be up to
    // 63 pixels larger.
    const int stored =
        std::max(heif_image_handle_get_ispe_width(item), heif_image_handle_get_ispe_height(item));
    heif_context_set_maximum_image_size_limit(context.get(), stored + kCodingBlock);

    const TDecodingOptionsPtr options(heif_decoding_options_alloc());
    if (!options) return false;
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 1;
    heif_image* rawImage = nullptr;
    const heif_error decoded = heif_decode_image(
        item, &rawImage, heif_colorspace_RGB,
        itemAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
    const TImagePtr image(rawImage);
    if (decoded.code != heif_error_Ok || !image || progress.Aborted()) return false;
    if (heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8 ||
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, nullptr) == nullptr)
        return false;
    // The transformations may have changed the size the handle announced.
    const int outW = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int outH = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!isobmff::DecodedSizeAcceptable(outW, outH, itemAlpha, source.Size)) return false;
    if (!bitmap.Allocate(outW, outH, TPixelFormat::pf24RGB)) return false;
    const bool opaque = CopyPixels(image.get(), itemAlpha, bitmap);
    if (itemAlpha) bitmap.AlphaChannel().SetFull(opaque);
    params.Width = outW;
    params.Height = outH;
    if (!thumbnail) {
        params.OriginalWidth = outW;
        params.OriginalHeight = outH;
    }
    // libheif has turned the pixels upright: the EXIF orientation must not turn them again.
    if (params.EXIF_HasEXIFData) params.SetEXIF_Orientation(1);
    return true;
}

}  // namespace

bool TryHEIF(const std::uint8_t* Head, std::size_t Got, std::int64_t Size) {
    isobmff::TFileTypeBrands brands;
    if (!isobmff::ReadFileTypeBrands(Head, Got, Size, brands)) return false;
    for (const std::uint32_t brand :
         {FourCC("heic"), FourCC("heix"), FourCC("hevc"), FourCC("hevx"), FourCC("heim"),
          FourCC("heis"), FourCC("mif1"), FourCC("msf1")})
        if (brands.Has(brand)) return true;
    return false;
}

bool ReadHEIF(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params,
              const TProgressRec& Progress) {
    bool ownFlag = false;
    TProgressRec progress = Progress;
    if (progress.Aborting == nullptr) progress.Aborting = &ownFlag;
    *progress.Aborting = false;
    if (!Read(Stream, Bitmap, Params, progress)) progress.Abort();
    return !progress.Aborted();
}

}  // namespace kv
