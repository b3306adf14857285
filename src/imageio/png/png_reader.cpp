// The PNG reader: libpng decodes, this file picks the transformations, turns decoded rows into
// bitmap pixels and fills the parameter block.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "imageio/jpeg/exif.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "imaging/icc_profile.h"
#include "imaging/io_params.h"
#include "imaging/stream.h"
#include "imaging/text_conv.h"
#include "png_codec.h"
#include "png_glue.h"

namespace kv {

namespace {

using enum TPixelFormat;
using namespace png_glue;

// Deflate cannot shrink data by more than about 1032:1 (a 258-byte match in two bits), so image
// data needs at least this fraction of its raw size in the file.
constexpr std::int64_t kMaxDeflateRatio = 1032;

// Pixels per metre to dots per inch, rounded to the nearest integer with halves to even.
int DpiFromPixelsPerMeter(png_uint_32 ppm) {
    const std::int64_t n = static_cast<std::int64_t>(ppm) * 254;
    std::int64_t q = n / 10000;
    const std::int64_t r = n % 10000;
    if (r > 5000 || (r == 5000 && (q & 1) != 0)) ++q;
    return static_cast<int>(q);
}

int SamplesPerPixelOf(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:  // gray, palette
            return 1;
    }
}

void CopyTextChunks(png_structp png, png_infop info, TIOParams& params) {
    params.PNG_TextKeys.clear();
    params.PNG_TextValues.clear();
    png_textp text = nullptr;
    int count = 0;
    png_get_text(png, info, &text, &count);
    for (int i = 0; i < count; ++i) {
        const png_text& t = text[i];
        params.PNG_TextKeys.push_back(Latin1ToUtf16(t.key != nullptr ? t.key : ""));
        const std::string_view value = t.text != nullptr ? t.text : "";
        // iTXt text is UTF-8 by definition; tEXt and zTXt are Latin-1.
        const bool itxt = t.compression >= PNG_ITXT_COMPRESSION_NONE;
        params.PNG_TextValues.push_back(itxt ? Utf8ToUtf16(value) : Latin1ToUtf16(value));
    }
}

// The embedded profile and, when metadata is read, the EXIF block of the chunks before the image
// data, handed on as the other readers hand theirs: outputs that keep them carry them over.
void CopyProfileAndExif(png_structp png, png_infop info, TIOParams& params) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) != 0 &&
        profile != nullptr && profileLength > 0)
        params.InputICCProfile().LoadFromBuffer(profile, profileLength);
    if (!params.GetMetaData) return;
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &exifLength, &exif) != 0 && exif != nullptr && exifLength > 0) {
        std::vector<std::uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
        payload.insert(payload.end(), exif, exif + exifLength);
        DecodeEXIFBlock(params, payload.data(), payload.size());
    }
}

// The colour chunks as stored. An embedded profile overrides them: they are then not taken. An
// sRGB chunk stands for the gAMA and cHRM values of sRGB, which libpng reports along with it: it
// is kept alone.
void CopyColourChunks(png_structp png, png_infop info, TIOParams& params) {
    if (png_get_valid(png, info, PNG_INFO_iCCP) != 0) return;
    int intent = 0;
    if (png_get_sRGB(png, info, &intent) != 0) {
        params.PNG_SRGBIntent = intent;
        return;
    }
    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(png, info, &gamma) != 0 && gamma > 0)
        params.PNG_Gamma = static_cast<std::uint32_t>(gamma);
    png_fixed_point c[8] = {};
    if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) !=
        0) {
        bool valid = true;
        for (png_fixed_point v : c) valid = valid && v >= 0;
        if (valid)
            for (int i = 0; i < 8; ++i)
                params.PNG_Chromaticities[static_cast<std::size_t>(i)] =
                    static_cast<std::uint32_t>(c[i]);
    }
}

// The bKGD colour reduced to 8 bits per channel: 16-bit samples by their high byte, the others
// as stored (also 1-, 2- and 4-bit gray, which are not scaled).
void CopyBackground(png_structp png, png_infop info, int bitDepth, int colorType,
                    TIOParams& params) {
    png_color_16p bg = nullptr;
    if (png_get_bKGD(png, info, &bg) == 0 || bg == nullptr) return;
    const int shift = bitDepth == 16 ? 8 : 0;
    auto level = [shift](png_uint_16 v) { return static_cast<std::uint8_t>(v >> shift); };
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) {
        const std::uint8_t g = level(bg->gray);
        params.PNG_Background = CreateRGB(g, g, g);
    } else {
        // For palette images libpng has put the indexed entry's colour into red, green and blue.
        params.PNG_Background = CreateRGB(level(bg->red), level(bg->green), level(bg->blue));
    }
}

// What the rows of one image need besides the bitmap.
struct TRowTarget {
    TImgBitmap* Bitmap = nullptr;
    TImgBitmap* Alpha = nullptr;        // set when the decoded rows carry alpha
    std::vector<std::uint8_t> Staging;  // alpha rows (4 bytes per pixel) or packed 1-bit rows
    std::int64_t StagingRowLen = 0;
    bool WholeImageStaging = false;               // interlaced: earlier passes live in the buffer
    const std::vector<TRGB>* Palette1 = nullptr;  // 1-bit palette images: the colour map
};

std::uint8_t* StagingRow(TRowTarget& t, int y) {
    const std::int64_t offset =
        t.WholeImageStaging ? static_cast<std::int64_t>(y) * t.StagingRowLen : 0;
    return t.Staging.data() + offset;
}

// Moves a staged row into Dst, row y of the image (and into the alpha channel).
void DeliverStagedRow(TRowTarget& t, int y, int w, std::uint8_t* dst) {
    const std::uint8_t* src = StagingRow(t, y);
    if (t.Alpha != nullptr) {
        std::uint8_t* alpha = t.Alpha->ScanLine(y);
        for (int x = 0; x < w; ++x, src += 4, dst += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            alpha[x] = src[3];
        }
        return;
    }
    // 1-bit palette: set bits take entry 1, clear bits entry 0. An index the palette does not
    // have gives black, as libpng's own palette expansion does.
    const std::vector<TRGB>& map = *t.Palette1;
    const TRGB black{0, 0, 0};
    const TRGB c0 = map.size() > 0 ? map[0] : black;
    const TRGB c1 = map.size() > 1 ? map[1] : black;
    auto* out = reinterpret_cast<TRGB*>(dst);
    for (int x = 0; x < w; ++x) out[x] = (src[x >> 3] & (0x80 >> (x & 7))) != 0 ? c1 : c0;
}

// The bytes a decoded image needs in memory, for the limit check.
std::int64_t DecodedBytes(int w, int h, TPixelFormat format, bool alpha, const TRowTarget& t) {
    std::int64_t bytes = TImgBitmap::ComputeRowlen(w, BitCountOf(format)) * h;
    if (alpha) bytes += TImgBitmap::ComputeRowlen(w, 8) * h;
    bytes += t.StagingRowLen * (t.WholeImageStaging ? h : 1);
    return bytes;
}

// Reads into the bitmap, or with rows set, an image of 24-bit rows without alpha read in one pass
// into rows, the others into rows->Bitmap() (refused when it has none).
void ReadImage(TStream& stream, TImgBitmap* wholeBitmap, kv::TRowTarget* rows, TIOParams& params,
               bool headerOnly, const TProgressRec& progress, bool& aborting) {
    TPngReadState state;
    state.Stream = &stream;
    state.StreamSize = stream.Size();
    state.Aborting = &aborting;
    TPngReadGuard lib;
    if (!CreateReadStruct(state, lib.Png, lib.Info)) {
        aborting = true;
        return;
    }
    png_structp png = lib.Png;
    png_infop info = lib.Info;

    if (!GuardedReadInfo(png, info)) {
        aborting = true;
        return;
    }
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    CopyTextChunks(png, info, params);
    CopyProfileAndExif(png, info, params);
    CopyColourChunks(png, info, params);
    CopyBackground(png, info, bitDepth, colorType, params);

    const bool isPalette = colorType == PNG_COLOR_TYPE_PALETTE;
    const bool isGray = (colorType & PNG_COLOR_MASK_COLOR) == 0;
    const bool native = params.NativePixelFormat && (bitDepth == 8 || bitDepth == 16) &&
                        (colorType == PNG_COLOR_TYPE_GRAY || isPalette);
    if (native) {
        if (bitDepth == 16) png_set_swap(png);
    } else if (bitDepth > 1) {
        if (isPalette || (isGray && bitDepth < 8)) png_set_expand(png);
        if (bitDepth == 16) png_set_strip_16(png);
        if (bitDepth < 8) png_set_packing(png);
        if (isGray) png_set_gray_to_rgb(png);
        png_set_bgr(png);
        png_set_tRNS_to_alpha(png);
    }
    const int passes = png_set_interlace_handling(png);
    if (!GuardedReadUpdateInfo(png, info)) {
        aborting = true;
        return;
    }

    const png_uint_32 ppmX = png_get_x_pixels_per_meter(png, info);
    const png_uint_32 ppmY = png_get_y_pixels_per_meter(png, info);
    params.ColorMap.clear();
    if (isPalette) {
        png_colorp plte = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &plte, &count) != 0) {
            for (int i = 0; i < count; ++i)
                params.ColorMap.push_back(CreateRGB(plte[i].red, plte[i].green, plte[i].blue));
        }
    }
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const bool hasAlpha = png_get_channels(png, info) == 4;

    // libpng refuses sizes above 2^31 - 1, so both fit an int.
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    params.ImageCount = 1;
    params.Width = params.OriginalWidth = w;
    params.Height = params.OriginalHeight = h;
    params.BitsPerSample = isPalette ? 8 : bitDepth;
    params.SamplesPerPixel = SamplesPerPixelOf(colorType);
    const TImageGlobalSettings& settings = ImageGlobalSettings();
    params.SetDpiX(ppmX != 0 ? DpiFromPixelsPerMeter(ppmX) : settings.DefaultDPIX);
    params.SetDpiY(ppmY != 0 ? DpiFromPixelsPerMeter(ppmY) : settings.DefaultDPIY);
    params.PNG_Interlaced = interlaced;
    if (headerOnly) return;

    TPixelFormat format = pf24RGB;
    if (bitDepth == 1 && isGray) {
        format = pf1g;
    } else if (native) {
        format = isPalette ? pf8p : bitDepth == 16 ? pf16g : pf8g;
    }
    const bool streamed = rows != nullptr && format == pf24RGB && !hasAlpha && !interlaced;
    TImgBitmap* const bitmapOpt = rows != nullptr ? rows->Bitmap() : wholeBitmap;
    if (!streamed && bitmapOpt == nullptr) {
        aborting = true;
        return;
    }
    // Not used when streamed: the rows' target allocates what it holds.
    TImgBitmap scratch;
    TImgBitmap& bitmap = streamed ? scratch : *bitmapOpt;
    TRowTarget target;
    target.Bitmap = &bitmap;
    target.WholeImageStaging = interlaced;
    const bool palette1 = isPalette && bitDepth == 1;
    if (hasAlpha) {
        target.StagingRowLen = static_cast<std::int64_t>(w) * 4;
    } else if (palette1) {
        target.StagingRowLen = (static_cast<std::int64_t>(w) + 7) / 8;
        target.Palette1 = &params.ColorMap;
    }

    // Refuse before allocating what the settings do not allow or the file cannot hold.
    if (!streamed && DecodedBytes(w, h, format, hasAlpha, target) > settings.MaxImageBytes) {
        aborting = true;
        return;
    }
    const std::int64_t fileBytesLeft = state.StreamSize - stream.Position();
    const std::int64_t channelsInFile = colorType == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                                        : colorType == PNG_COLOR_TYPE_RGB        ? 3
                                        : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                                 : 1;
    const std::int64_t rawBytes =
        static_cast<std::int64_t>(h) * ((w * channelsInFile * bitDepth + 7) / 8 + 1);
    if (state.StreamSize >= 0 && fileBytesLeft < rawBytes / kMaxDeflateRatio) {
        aborting = true;
        return;
    }

    if (streamed ? !rows->Begin(w, h, format, params) : !bitmap.Allocate(w, h, format)) {
        aborting = true;
        return;
    }
    if (format == pf8p) {
        std::vector<TRGB>& pal = bitmap.Palette();
        pal.assign(256, TRGB{0, 0, 0});
        for (std::size_t i = 0; i < params.ColorMap.size() && i < pal.size(); ++i)
            pal[i] = params.ColorMap[i];
    }
    if (hasAlpha) {
        target.Alpha = &bitmap.AlphaChannel();
        target.Alpha->SetFull(false);
    }
    if (target.StagingRowLen > 0)
        target.Staging.assign(static_cast<std::size_t>(target.StagingRowLen * (interlaced ? h : 1)),
                              0);
    // Each pass fills only its own pixels: start interlaced images from black so that pixels a
    // failed load never reaches have a defined value.
    if (interlaced) {
        for (int y = 0; y < h; ++y)
            std::memset(bitmap.ScanLine(y), 0, static_cast<std::size_t>(bitmap.Rowlen()));
        if (target.Alpha != nullptr)
            for (int y = 0; y < h; ++y)
                std::memset(target.Alpha->ScanLine(y), 0,
                            static_cast<std::size_t>(target.Alpha->Rowlen()));
    }

    const bool staged = target.StagingRowLen > 0;
    const std::int64_t total = static_cast<std::int64_t>(h) * passes;
    std::int64_t counter = 0;
    bool earlyEnd = false;
    state.InRows = true;
    for (int pass = 0; pass < passes && !aborting && !state.Cut; ++pass) {
        int lastPercent = -1;
        for (int y = 0; y < h; ++y) {
            std::uint8_t* const out = streamed ? rows->Row(y) : bitmap.ScanLine(y);
            std::uint8_t* row = staged ? StagingRow(target, y) : out;
            state.Tolerable = false;
            if (!GuardedReadRow(png, row)) {
                // The stream ended (the rest stays black), or a fatal error: the handler has
                // set Aborting.
                if (!state.Tolerable) break;
                earlyEnd = true;
                // The row is abandoned and reading goes on with the next one. libpng has not
                // delivered it; interlaced rows keep what the earlier passes put there.
                if (!interlaced)
                    std::memset(row, 0,
                                static_cast<std::size_t>(staged     ? target.StagingRowLen
                                                         : streamed ? std::int64_t{w} * 3
                                                                    : bitmap.Rowlen()));
            }
            if (staged) DeliverStagedRow(target, y, w, out);
            if (streamed) rows->Commit(y);
            ++counter;
            const int percent = static_cast<int>(counter * 100 / total);
            if (percent != lastPercent) {
                progress.Report(percent);
                lastPercent = percent;
            }
            if (aborting) break;
        }
    }

    state.InRows = false;
    if (!interlaced && !streamed) {
        // Rows a failed load never reached get a defined value too (a row target blackens
        // what it did not receive).
        for (int y = static_cast<int>(counter); y < h; ++y) {
            std::memset(bitmap.ScanLine(y), 0, static_cast<std::size_t>(bitmap.Rowlen()));
            if (target.Alpha != nullptr)
                std::memset(target.Alpha->ScanLine(y), 0,
                            static_cast<std::size_t>(target.Alpha->Rowlen()));
        }
    }

    if (!aborting && state.Cut) {
        params.DamageReason = "Datei endet vorzeitig";
    } else if (!aborting) {
        state.Tolerable = false;
        // After the last row only a fatal error counts; the handler has set Aborting for it.
        GuardedReadEnd(png, info);
        if (earlyEnd)
            params.DamageReason = "Bilddaten unvollständig";
        else if (state.CrcError)
            params.DamageReason = "Prüfsummenfehler";
    }

    if (format == pf8p) {
        png_bytep trans = nullptr;
        int transCount = 0;
        if (png_get_tRNS(png, info, &trans, &transCount, nullptr) != 0 && trans != nullptr &&
            transCount > 0) {
            TImgBitmap& alpha = bitmap.AlphaChannel();
            alpha.SetFull(false);
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* idx = bitmap.ScanLine(y);
                std::uint8_t* a = alpha.ScanLine(y);
                for (int x = 0; x < w; ++x) a[x] = idx[x] < transCount ? trans[idx[x]] : 255;
            }
        }
    }
}

}  // namespace

void ReadPNGImage(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params, bool HeaderOnly,
                  const TProgressRec& Progress) {
    bool ownFlag = false;
    bool& aborting = Progress.Aborting != nullptr ? *Progress.Aborting : ownFlag;
    ReadImage(Stream, &Bitmap, nullptr, Params, HeaderOnly, Progress, aborting);
}

bool ReadPNGRows(TStream& Stream, kv::TRowTarget& Target, TIOParams& Params,
                 const TProgressRec& Progress) {
    bool ownFlag = false;
    bool& aborting = Progress.Aborting != nullptr ? *Progress.Aborting : ownFlag;
    aborting = false;
    ReadImage(Stream, nullptr, &Target, Params, false, Progress, aborting);
    return !aborting;
}

}  // namespace kv
