// The JPEG reader: start search, ICC prescan, decoding with libjpeg into the bitmap, and the
// parameter block's facts and metadata.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "exif.h"
#include "imaging/color_management.h"
#include "imaging/errors.h"
#include "imaging/global_settings.h"
#include "imaging/stream.h"
#include "jpeg_codec.h"
#include "jpeg_glue.h"

namespace kv::jpeg {

namespace {

using enum TPixelFormat;

// Positions tested for the start marker FF D8 FF: the start and the next 149 bytes.
constexpr int kStartSearch = 150;

// Buffered, forward-only byte access to a stream for the ICC prescan. Reads never go past the
// stream's end; Get answers -1 there.
class TStreamBytes {
  public:
    explicit TStreamBytes(TStream& Stream) : fStream(Stream), fBuffer(kIOBufferSize) {}

    int Get() {
        if (fPos == fLen && !Fill()) return -1;
        return fBuffer[fPos++];
    }
    void Unget() {
        if (fPos > 0) --fPos;
    }
    int GetU16() {
        const int hi = Get();
        const int lo = Get();
        return (hi < 0 || lo < 0) ? -1 : (hi << 8) | lo;
    }
    /// Appends Count bytes to Out; false when the stream ended first.
    bool Read(std::size_t Count, std::vector<std::uint8_t>& Out) {
        while (Count > 0) {
            if (fPos == fLen && !Fill()) return false;
            const std::size_t n = std::min(Count, fLen - fPos);
            Out.insert(Out.end(), fBuffer.begin() + static_cast<std::ptrdiff_t>(fPos),
                       fBuffer.begin() + static_cast<std::ptrdiff_t>(fPos + n));
            fPos += n;
            Count -= n;
        }
        return true;
    }
    void Skip(std::size_t Count) {
        const std::size_t inBuffer = std::min(Count, fLen - fPos);
        fPos += inBuffer;
        Count -= inBuffer;
        if (Count > 0 && !fEnd)
            fStream.Seek(static_cast<std::int64_t>(Count), TSeekOrigin::soCurrent);
    }

  private:
    bool Fill() {
        if (fEnd) return false;
        const std::int64_t n =
            fStream.Read(fBuffer.data(), static_cast<std::int64_t>(fBuffer.size()));
        fPos = 0;
        fLen = n > 0 ? static_cast<std::size_t>(n) : 0;
        if (fLen == 0) fEnd = true;
        return fLen > 0;
    }

    TStream& fStream;
    std::vector<std::uint8_t> fBuffer;
    std::size_t fPos = 0;
    std::size_t fLen = 0;
    bool fEnd = false;
};

struct TIccChunk {
    int Sequence = 0;
    int Count = 0;
    std::vector<std::uint8_t> Data;
};

// Joins the chunks when they form one whole profile: the same count N >= 1 in every chunk and
// each sequence number 1..N exactly once. Anything else (a missing chunk, a number beyond the
// count, a duplicate) gives no profile: a partial profile is meaningless, and the source's APP2
// segments still travel to the output through the marker list.
bool JoinIccChunks(std::vector<TIccChunk>& Chunks, std::vector<std::uint8_t>& Profile) {
    if (Chunks.empty()) return false;
    const int count = Chunks.front().Count;
    if (count < 1 || static_cast<std::size_t>(count) != Chunks.size()) return false;
    std::vector<const TIccChunk*> ordered(static_cast<std::size_t>(count), nullptr);
    for (const TIccChunk& c : Chunks) {
        if (c.Count != count || c.Sequence < 1 || c.Sequence > count) return false;
        const TIccChunk*& slot = ordered[static_cast<std::size_t>(c.Sequence - 1)];
        if (slot != nullptr) return false;
        slot = &c;
    }
    Profile.clear();
    for (const TIccChunk* c : ordered)
        Profile.insert(Profile.end(), c->Data.begin(), c->Data.end());
    return true;
}

bool IsSkippedSegment(int Code) {
    return Code == 0xC4 || Code == 0xC8 || Code == 0xCC || (Code >= 0xDA && Code <= 0xE1) ||
           (Code >= 0xE3 && Code <= 0xFE);
}

// trunc(Value) as an int, with values outside the int range (and NaN) pinned instead of
// overflowing.
int TruncToInt(double Value) {
    if (!(Value == Value)) return 0;
    if (Value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (Value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(Value);
}

void ResolutionFromJfif(const jpeg_decompress_struct& Info, TIOParams& Params) {
    switch (Info.density_unit) {
        case 0:  // no unit; also what the library reports without a JFIF segment (1 x 1)
        case 1:
            Params.SetDpiX(Info.X_density);
            Params.SetDpiY(Info.Y_density);
            break;
        case 2:  // dots per centimetre: trunc(density * 2.54)
            Params.SetDpiX(Info.X_density * 254 / 100);
            Params.SetDpiY(Info.Y_density * 254 / 100);
            break;
        default:
            break;
    }
}

void FillMarkerList(const jpeg_decompress_struct& Info, TIOParams& Params) {
    TMarkerList& list = Params.JPEG_MarkerList;
    list.Clear();
    bool firstApp0 = true;
    for (jpeg_saved_marker_ptr m = Info.marker_list; m != nullptr; m = m->next) {
        // The JFIF header: the writer's library writes it anew.
        if (m->marker == JPEG_APP0 && firstApp0) {
            firstApp0 = false;
            continue;
        }
        list.AddMarker(m->marker, m->data, static_cast<int>(m->data_length));
    }
}

void DecodeMetadata(TIOParams& Params) {
    const TMarkerList& list = Params.JPEG_MarkerList;
    for (int i = 0; i < list.Count(); ++i) {
        if (list.MarkerType(i) != kMarkerAPP13) continue;
        if (Params.IPTC_Info.LoadFromStandardBuffer(list.MarkerData(i),
                                                    static_cast<std::size_t>(list.MarkerLength(i))))
            break;
    }
    const int jfifDpiX = Params.DpiX();
    const int jfifDpiY = Params.DpiY();
    bool exif = false;
    for (int i = 0; i < list.Count() && !exif; ++i) {
        const std::uint8_t* data = list.MarkerData(i);
        const auto length = static_cast<std::size_t>(list.MarkerLength(i));
        exif = list.MarkerType(i) == kMarkerAPP1 && IsEXIFPayload(data, length) &&
               DecodeEXIFBlock(Params, data, length);
    }
    if (exif) {
        if (jfifDpiX == 1 && jfifDpiY == 1) {
            // No real JFIF density: the EXIF resolution, in inches.
            const double f = Params.EXIF_ResolutionUnit() == 3 ? 2.54 : 1.0;
            Params.SetDpiX(TruncToInt(Params.EXIF_XResolution() * f));
            Params.SetDpiY(TruncToInt(Params.EXIF_YResolution() * f));
        } else {
            Params.SetDpiX(jfifDpiX);
            Params.SetDpiY(jfifDpiY);
        }
    }
    for (int i = 0; i < list.Count(); ++i) {
        const std::uint8_t* data = list.MarkerData(i);
        const auto length = static_cast<std::size_t>(list.MarkerLength(i));
        if (list.MarkerType(i) != kMarkerAPP1 || !IsXMPPayload(data, length)) continue;
        const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, length));
        if (zero != nullptr)
            Params.XMP_Info.assign(reinterpret_cast<const char*>(zero + 1),
                                   data + length - zero - 1);
        break;
    }
    for (int i = 0; i < list.Count(); ++i) {
        const std::uint8_t* data = list.MarkerData(i);
        const auto length = static_cast<std::size_t>(list.MarkerLength(i));
        if (list.MarkerType(i) != kMarkerAPP1 || !IsAnnotPayload(data, length)) continue;
        const std::size_t sig = kAnnotSignature.size();
        Params.EmbeddedAnnot.Data.assign(data + sig, data + length);
        Params.EmbeddedAnnot.OldKind =
            std::memcmp(data, kAnnotSignatureOld.data(), kAnnotSignatureOld.size()) == 0;
        break;
    }
}

// How rows travel from the library into the bitmap.
enum class TRowPath : std::uint8_t {
    Direct,    // the library writes the bitmap's own row format
    CmykToBgr  // CMYK samples through a row buffer into blue, green, red
};

struct TDecodePlan {
    TPixelFormat Format = pf24RGB;
    J_COLOR_SPACE OutColorSpace = JCS_EXT_BGR;
    TRowPath Path = TRowPath::Direct;
};

// Colour space facts into Params and the decoding plan; false for colour spaces the bitmap
// model cannot take (the library's "unknown" with 2 or more than 4 components).
bool PlanColorSpace(const jpeg_decompress_struct& Info, TIOParams& Params, TDecodePlan& Plan) {
    const bool native = Params.NativePixelFormat;
    switch (Info.jpeg_color_space) {
        case JCS_GRAYSCALE:
            Params.JPEG_ColorSpace = TIOJPEGColorspace::ioJPEG_GRAYLEV;
            Params.SamplesPerPixel = 1;
            if (native)
                Plan = {pf8g, JCS_GRAYSCALE, TRowPath::Direct};
            else
                Plan = {pf24RGB, JCS_EXT_BGR, TRowPath::Direct};  // (g, g, g)
            return true;
        case JCS_RGB:
            Params.JPEG_ColorSpace = TIOJPEGColorspace::ioJPEG_RGB;
            Params.SamplesPerPixel = 3;
            Plan = {pf24RGB, JCS_EXT_BGR, TRowPath::Direct};
            return true;
        case JCS_YCbCr:
            Params.JPEG_ColorSpace = TIOJPEGColorspace::ioJPEG_YCbCr;
            Params.SamplesPerPixel = 3;
            Plan = {pf24RGB, JCS_EXT_BGR, TRowPath::Direct};
            return true;
        case JCS_CMYK:
            Params.JPEG_ColorSpace = TIOJPEGColorspace::ioJPEG_CMYK;
            Params.SamplesPerPixel = 4;
            if (native)
                Plan = {pfCMYK, JCS_CMYK, TRowPath::Direct};
            else
                Plan = {pf24RGB, JCS_CMYK, TRowPath::CmykToBgr};
            return true;
        case JCS_YCCK:
            Params.JPEG_ColorSpace = TIOJPEGColorspace::ioJPEG_YCbCrK;
            Params.SamplesPerPixel = 4;
            Plan = {pf24RGB, JCS_CMYK, TRowPath::CmykToBgr};
            return true;
        default:
            return false;
    }
}

int ScaleDenominator(const jpeg_decompress_struct& Info, const TIOParams& Params) {
    switch (Params.JPEG_Scale) {
        case TIOJPEGScale::ioJPEG_HALF:
            return 2;
        case TIOJPEGScale::ioJPEG_QUARTER:
            return 4;
        case TIOJPEGScale::ioJPEG_EIGHTH:
            return 8;
        case TIOJPEGScale::ioJPEG_AUTOCALC:
            if (Params.Width > 0 && Params.Height > 0) {
                for (int n = 3; n >= 0; --n) {
                    if (static_cast<int>(Info.image_width >> n) >= Params.Width &&
                        static_cast<int>(Info.image_height >> n) >= Params.Height)
                        return 1 << n;
                }
            }
            return 1;
        default:
            return 1;
    }
}

// The declared image is refused before anything is allocated when its pixels would take more
// than MaxImageBytes, or when the data cannot plausibly hold it: every 8 x 8 block of every
// component costs a Huffman-coded file at least one bit (its DC code), so a file needs at least
// blocks / 8 bytes. Arithmetic coding has no such floor (a flat image costs a tiny fraction of a
// bit per block, so a few bytes could declare gigapixels); libjpeg 6b, whose API this layer
// follows, has no arithmetic decoder either, so arithmetic-coded files are refused.
bool DeclaredSizeAcceptable(const jpeg_decompress_struct& Info, TPixelFormat Format,
                            std::int64_t AvailableBytes) {
    if (Info.arith_code) return false;
    const std::int64_t rowlen =
        TImgBitmap::ComputeRowlen(static_cast<int>(Info.output_width), BitCountOf(Format));
    const std::int64_t pixelBytes = rowlen * static_cast<std::int64_t>(Info.output_height);
    if (pixelBytes > ImageGlobalSettings().MaxImageBytes) return false;
    std::int64_t blocks = 0;
    for (int c = 0; c < Info.num_components; ++c) {
        const jpeg_component_info& comp = Info.comp_info[c];
        blocks += static_cast<std::int64_t>(comp.width_in_blocks) *
                  static_cast<std::int64_t>(comp.height_in_blocks);
    }
    return blocks <= AvailableBytes * 8;
}

struct TDecodeState {
    bool& Aborted;
    TScanLimit ScanLimit;     // installed in the decompressor for its whole life
    bool HeaderOnly = false;  // the image came from elsewhere (the EXIF thumbnail)
};

// Steps from the header to the last row. Returns with State.Aborted set on any failure.
void DecodeWithLibrary(TDecompressor& Dec, TStream& Stream, std::int64_t Start, TRowTarget& Target,
                       TIOParams& Params, const TProgressRec& Progress, TDecodeState& State) {
    jpeg_decompress_struct& info = Dec.fInfo;
    if (!ReadHeaderSavingMarkers(&info)) {
        State.Aborted = true;
        return;
    }
    ResolutionFromJfif(info, Params);
    FillMarkerList(info, Params);
    if (Params.GetMetaData) DecodeMetadata(Params);

    const TImageGlobalSettings& settings = ImageGlobalSettings();
    const TICCProfile* profile = Params.InputICCProfileOpt();
    if (Params.EXIF_InteropIndex() == "R03" && (profile == nullptr || profile->IsEmpty()) &&
        settings.EXIFInteroperabilityIndexUsage != TInteroperabilityIndexUsage::iiNone)
        Params.InputICCProfile().Assign_AdobeRGB1998();

    Params.ImageCount = 1;
    Params.BitsPerSample = 8;
    TDecodePlan plan;
    const bool supported = PlanColorSpace(info, Params, plan);
    Params.JPEG_Progressive = info.progressive_mode != 0;
    Params.OriginalWidth = static_cast<int>(info.image_width);
    Params.OriginalHeight = static_cast<int>(info.image_height);
    if (!supported) {
        State.Aborted = true;
        return;
    }
    if (Params.JPEG_GetExifThumbnail) {
        // The EXIF thumbnail instead of the image: no scan is decoded. A file without one loads
        // nothing.
        const TImgBitmap* thumb = Params.EXIF_Bitmap.get();
        if (thumb == nullptr || thumb->IsEmpty() || thumb->PixelFormat() != pf24RGB ||
            !Target.Begin(thumb->Width(), thumb->Height(), pf24RGB, Params)) {
            State.Aborted = true;
            return;
        }
        Params.Width = thumb->Width();
        Params.Height = thumb->Height();
        const auto len = static_cast<std::size_t>(thumb->Width()) * 3;
        for (int y = 0; y < thumb->Height(); ++y) {
            std::memcpy(Target.Row(y), thumb->ScanLine(y), len);
            Target.Commit(y);
        }
        Progress.Report(100);
        State.HeaderOnly = true;
        return;
    }
    info.out_color_space = plan.OutColorSpace;
    info.dct_method = DctMethodOf(Params.JPEG_DCTMethod);
    const int denominator = ScaleDenominator(info, Params);
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned int>(denominator);
    Params.JPEG_Scale_Used = denominator;

    std::int64_t available = 0;
    try {
        available = Stream.Size() - Start;
    } catch (const Exception&) {
        available = 0;
    }
    if (!CalcOutputDimensions(&info) || !DeclaredSizeAcceptable(info, plan.Format, available)) {
        State.Aborted = true;
        return;
    }
    // Whole-image buffers of multi-scan files are held to the same limit.
    info.mem->max_memory_to_use = static_cast<long>(
        std::min<std::int64_t>(settings.MaxImageBytes, std::numeric_limits<long>::max()));
    InstallScanLimit(&info, State.ScanLimit, kMaxScans);

    if (!StartDecompress(&info)) {
        State.Aborted = true;
        return;
    }
    const int width = static_cast<int>(info.output_width);
    const int height = static_cast<int>(info.output_height);
    Params.Width = width;
    Params.Height = height;
    if (!Target.Begin(width, height, plan.Format, Params)) {
        State.Aborted = true;
        return;
    }
    std::vector<JSAMPLE> rowBuffer;
    if (plan.Path == TRowPath::CmykToBgr) rowBuffer.resize(4 * static_cast<std::size_t>(width));

    int lastPercent = 0;
    const double percentPerRow = 100.0 / height;
    while (info.output_scanline < info.output_height && !State.Aborted) {
        const int y = static_cast<int>(info.output_scanline);
        std::uint8_t* row = Target.Row(y);
        JSAMPROW target = plan.Path == TRowPath::Direct ? row : rowBuffer.data();
        JDIMENSION got = 0;
        if (!ReadScanline(&info, target, &got)) {
            State.Aborted = true;
            break;
        }
        if (got == 0) break;
        if (plan.Path == TRowPath::CmykToBgr) cms::CmykToBgrRow(rowBuffer.data(), row, width);
        Target.Commit(y);
        const int percent = static_cast<int>(static_cast<double>(y + 1) * percentPerRow);
        if (percent != lastPercent) {
            lastPercent = percent;
            Progress.Report(percent);
        }
    }
    if (info.output_scanline < info.output_height) State.Aborted = true;
}

}  // namespace

std::int64_t FindJpegStart(TStream& Stream) {
    const std::int64_t origin = Stream.Position();
    std::uint8_t head[kStartSearch + 2];
    const std::int64_t got = Stream.Read(head, sizeof head);
    for (std::int64_t i = 0; i < kStartSearch && i + 2 < got; ++i) {
        if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) {
            Stream.SetPosition(origin + i);
            return origin + i;
        }
    }
    Stream.SetPosition(origin);
    return -1;
}

void PrescanIcc(TStream& Stream, std::int64_t Start, TIOParams& Params) {
    std::vector<TIccChunk> chunks;
    try {
        TStreamBytes in(Stream);
        for (;;) {
            int b = in.Get();
            if (b < 0) break;
            if (b != 0xFF) continue;
            const int code = in.Get();
            if (code < 0) break;
            if (code == 0xFF) {
                in.Unget();  // a fill byte: the next FF may start the marker
                continue;
            }
            if (code <= 0xBF || (code >= 0xD0 && code <= 0xD8)) continue;
            if (IsSkippedSegment(code)) {
                const int length = in.GetU16();
                if (length < 2) break;
                in.Skip(static_cast<std::size_t>(length - 2));
                continue;
            }
            if (code != 0xE2) break;  // a frame header or EOI
            const int length = in.GetU16();
            if (length < 2) break;
            std::vector<std::uint8_t> payload;
            if (!in.Read(static_cast<std::size_t>(length - 2), payload)) break;
            if (!IsICCProfilePayload(payload.data(), payload.size())) continue;
            TIccChunk chunk;
            chunk.Sequence = payload[12];
            chunk.Count = payload[13];
            chunk.Data.assign(payload.begin() + 14, payload.end());
            chunks.push_back(std::move(chunk));
            if (chunks.size() >= static_cast<std::size_t>(chunks.back().Count)) break;
        }
    } catch (const Exception&) {
        // A stream that fails here fails again in the decoder, which reports it.
    }
    Stream.SetPosition(Start);
    std::vector<std::uint8_t> profile;
    if (JoinIccChunks(chunks, profile))
        Params.InputICCProfile().LoadFromBuffer(profile.data(), profile.size());
}

bool IsXMPPayload(const std::uint8_t* Data, std::size_t Length) {
    return Data != nullptr && Length >= 30 && std::memcmp(Data, kXMPSignature.data(), 24) == 0;
}

bool IsExtendedXMPPayload(const std::uint8_t* Data, std::size_t Length) {
    return Data != nullptr && Length >= kExtendedXMPSignature.size() &&
           std::memcmp(Data, kExtendedXMPSignature.data(), kExtendedXMPSignature.size()) == 0;
}

bool IsAnnotPayload(const std::uint8_t* Data, std::size_t Length) {
    if (Data == nullptr || Length < kAnnotSignature.size()) return false;
    return std::memcmp(Data, kAnnotSignature.data(), kAnnotSignature.size()) == 0 ||
           std::memcmp(Data, kAnnotSignatureOld.data(), kAnnotSignatureOld.size()) == 0;
}

}  // namespace kv::jpeg

namespace kv {

using namespace jpeg;

bool TryJPEG(const std::uint8_t* Head, std::size_t Got, std::int64_t /*Size*/) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(kStartSearch) && i + 3 <= Got; ++i)
        if (Head[i] == 0xFF && Head[i + 1] == 0xD8 && Head[i + 2] == 0xFF) return true;
    return false;
}

bool ReadJPEGRows(TStream& Stream, TRowTarget& Target, TIOParams& Params,
                  const TProgressRec& Progress) {
    bool localAbort = false;
    bool& aborted = Progress.Aborting != nullptr ? *Progress.Aborting : localAbort;
    aborted = false;
    TDecodeState state{aborted, {}};

    Params.JPEG_WarningTot = 0;
    Params.JPEG_WarningCode = 0;

    const std::int64_t start = FindJpegStart(Stream);
    if (start < 0) {
        aborted = true;
    } else {
        PrescanIcc(Stream, start, Params);
        TDecompressor dec(Stream, &aborted);
        if (dec.Create())
            DecodeWithLibrary(dec, Stream, start, Target, Params, Progress, state);
        else
            aborted = true;
        if (const TICCProfile* profile = Params.InputICCProfileOpt())
            Target.SetColorProfile(profile->Raw());
        // Damage up to the last row. The entropy decoder reads ahead, so a file that lacks
        // only its end marker may count too, as the library itself warns about it.
        if (!aborted && dec.fErr.fDamageCode != 0)
            Params.DamageReason = DamageText(dec.fErr.fDamageCode);
        if (!aborted && !state.HeaderOnly && dec.Created() && !FinishDecompress(&dec.fInfo))
            aborted = true;
        const long warnings = dec.fErr.pub.num_warnings;
        const int lastCode = dec.fErr.pub.msg_code;
        dec.Destroy();
        if (warnings > 0) {
            Params.JPEG_WarningTot = static_cast<int>(std::min<long>(warnings, INT_MAX));
            Params.JPEG_WarningCode = lastCode;
        }
    }

    return !aborted;
}

bool ReadJPEGImage(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params,
                   const TProgressRec& Progress) {
    TBitmapRowTarget target(Bitmap);
    return ReadJPEGRows(Stream, target, Params, Progress);
}

}  // namespace kv

namespace kv::jpeg {

std::unique_ptr<TImgBitmap> DecodeThumbnail(const std::uint8_t* Data, std::size_t Size) {
    TReadOnlyMemoryStream in(Data, static_cast<std::int64_t>(Size));
    auto bitmap = std::make_unique<TImgBitmap>();
    TIOParams params;
    // A thumbnail's own metadata is not wanted (and could nest further thumbnails).
    params.GetMetaData = false;
    bool aborted = false;
    TProgressRec progress;
    progress.Aborting = &aborted;
    if (!ReadJPEGImage(in, *bitmap, params, progress)) return nullptr;
    return bitmap;
}

}  // namespace kv::jpeg
