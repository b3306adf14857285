// The JPEG writer: the metadata stage, which brings the marker list up to date, and the encoder
// stage, which drives libjpeg.
#include <algorithm>
#include <cstring>

#include "exif.h"
#include "exif_carry.h"
#include "imaging/color_management.h"
#include "imaging/errors.h"
#include "imaging/global_settings.h"
#include "imaging/stream.h"
#include "jpeg_codec.h"
#include "jpeg_glue.h"
#include "jpeg_trellis.h"

#include <jerror.h>

namespace kv::jpeg {

namespace {

using enum TPixelFormat;

// Bytes of the profile per ICC chunk, and the chunk header ("ICC_PROFILE", 0, number, count).
constexpr std::size_t kIccChunkData = 32000;
constexpr std::size_t kIccChunkHeader = 14;
constexpr std::size_t kMaxIccChunks = 255;

bool FitsOneSegment(std::size_t Length) {
    return Length <= static_cast<std::size_t>(kMaxMarkerLength);
}

// Deletes every entry of Type whose payload passes Test.
template <class Pred>
void DeleteMarkers(TMarkerList& List, std::uint8_t Type, Pred Test) {
    for (int i = List.Count() - 1; i >= 0; --i) {
        if (List.MarkerType(i) == Type &&
            Test(List.MarkerData(i), static_cast<std::size_t>(List.MarkerLength(i))))
            List.DeleteMarker(i);
    }
}

void PutBE16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void PutBE32(std::uint8_t* p, std::uint32_t v) {
    PutBE16(p, v >> 16);
    PutBE16(p + 2, v);
}

// Overwrites the resolution resource (0x03ED) of the first APP13 entry with DpiX and DpiY.
void PatchPhotoshopResolution(TIOParams& Params) {
    TMarkerList& list = Params.JPEG_MarkerList;
    const int index = list.IndexOf(kMarkerAPP13);
    if (index < 0) return;
    std::vector<std::uint8_t> data = list.MarkerBytes(index);
    static constexpr std::uint8_t kResource[6] = {'8', 'B', 'I', 'M', 0x03, 0xED};
    const auto found =
        std::search(data.begin(), data.end(), std::begin(kResource), std::end(kResource));
    if (found == data.end()) return;
    std::size_t p = static_cast<std::size_t>(found - data.begin()) + sizeof kResource;
    const std::size_t size = data.size();
    if (size - p < 2) return;
    const std::size_t nameLength = (std::size_t{data[p]} << 8) | data[p + 1];
    if (size - p < 2 + nameLength) return;
    p += 2 + nameLength;
    if (size - p < 4) return;
    const std::uint32_t resourceSize = (std::uint32_t{data[p]} << 24) |
                                       (std::uint32_t{data[p + 1]} << 16) |
                                       (std::uint32_t{data[p + 2]} << 8) | data[p + 3];
    p += 4;
    if (resourceSize < 16 || size - p < 16) return;
    // 16.16 fixed point dots per inch, unit 1 (inch) and width / height unit 1.
    PutBE32(&data[p], static_cast<std::uint32_t>(Params.DpiX()) << 16);
    PutBE16(&data[p + 4], 1);
    PutBE16(&data[p + 6], 1);
    PutBE32(&data[p + 8], static_cast<std::uint32_t>(Params.DpiY()) << 16);
    PutBE16(&data[p + 12], 1);
    PutBE16(&data[p + 14], 1);
    list.SetMarker(index, kMarkerAPP13, data.data(), static_cast<int>(data.size()));
}

void UpdateIptc(TIOParams& Params) {
    TMarkerList& list = Params.JPEG_MarkerList;
    const TIPTCInfoList& iptc = Params.IPTC_Info;
    if (!iptc.UserChanged() && !(iptc.Count() > 0 && list.Count() == 0)) return;
    const std::vector<std::uint8_t> buffer = iptc.SaveToStandardBuffer(true);
    const int index = list.IndexOf(kMarkerAPP13);
    // The list's resource block takes the place of the source's whole Photoshop data, which may
    // be spread over several APP13 segments or copied twice: none of the old ones may stay.
    if (index >= 0) {
        for (int i = list.Count() - 1; i > index; --i)
            if (list.MarkerType(i) == kMarkerAPP13) list.DeleteMarker(i);
    }
    if (!buffer.empty() && FitsOneSegment(buffer.size())) {
        const int length = static_cast<int>(buffer.size());
        if (index >= 0)
            list.SetMarker(index, kMarkerAPP13, buffer.data(), length);
        else
            list.AddMarker(kMarkerAPP13, buffer.data(), length);
    } else if (index >= 0) {
        // An emptied list, or one too big for a segment: the old segment no longer tells the
        // truth.
        list.DeleteMarker(index);
    }
}

// Deletes every APP1 entry that passes Test, then appends Payload as a new APP1 entry when it
// is not empty and fits one segment. A source may carry a second copy (editors add their own):
// left in place, it would outlive a removal or shadow the payload written.
template <class Pred>
void ReplaceApp1(TMarkerList& List, Pred Test, const std::vector<std::uint8_t>& Payload) {
    DeleteMarkers(List, kMarkerAPP1, Test);
    if (!Payload.empty() && FitsOneSegment(Payload.size())) List.AddMarker(kMarkerAPP1, Payload);
}

// Signature followed by Data.
std::vector<std::uint8_t> Signed(std::string_view Signature, const void* Data, std::size_t Length) {
    std::vector<std::uint8_t> payload(Signature.size() + Length);
    std::memcpy(payload.data(), Signature.data(), Signature.size());
    if (Length > 0) std::memcpy(payload.data() + Signature.size(), Data, Length);
    return payload;
}

void UpdateExif(const TImgBitmap& Bitmap, TIOParams& Params) {
    if (!Params.EXIF_HasEXIFData) return;
    ReplaceApp1(Params.JPEG_MarkerList, IsEXIFPayload,
                EXIFBlockToWrite(Params, Bitmap.Width(), Bitmap.Height(), true, kMaxMarkerLength));
}

void UpdateXmp(TIOParams& Params) {
    std::vector<std::uint8_t> payload;
    const std::string& xmp = Params.XMP_Info;
    if (!xmp.empty()) payload = Signed(kXMPSignature, xmp.data(), xmp.size());
    ReplaceApp1(Params.JPEG_MarkerList, IsXMPPayload, payload);
    // Extended XMP continues the main packet, which names it: it stays with the packet and goes
    // without it.
    if (xmp.empty()) DeleteMarkers(Params.JPEG_MarkerList, kMarkerAPP1, IsExtendedXMPPayload);
}

void UpdateAnnotations(TIOParams& Params) {
    std::vector<std::uint8_t> payload;
    const TEmbeddedAnnot& annot = Params.EmbeddedAnnot;
    if (!annot.IsEmpty()) {
        payload = Signed(annot.OldKind ? kAnnotSignatureOld : kAnnotSignature, annot.Data.data(),
                         annot.Data.size());
    }
    ReplaceApp1(Params.JPEG_MarkerList, IsAnnotPayload, payload);
}

// The profile as APP2 chunks of at most kIccChunkData bytes, in place of every APP2 entry. A
// profile that would need more chunks than the count byte can tell is not re-chunked; the
// entries stay as they are.
void ChunkIccProfile(TIOParams& Params) {
    const TICCProfile* profile = Params.InputICCProfileOpt();
    if (profile == nullptr || !profile->IsValid() || profile->Applied()) return;
    const std::vector<std::uint8_t>& raw = profile->Raw();
    const std::size_t count = (raw.size() + kIccChunkData - 1) / kIccChunkData;
    if (count == 0 || count > kMaxIccChunks) return;
    TMarkerList& list = Params.JPEG_MarkerList;
    list.DeleteMarkerInstances(kMarkerAPP2);
    static constexpr char kIccName[12] = "ICC_PROFILE";
    std::vector<std::uint8_t> chunk;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = i * kIccChunkData;
        const std::size_t length = std::min(kIccChunkData, raw.size() - from);
        chunk.assign(kIccName, kIccName + sizeof kIccName);
        chunk.push_back(static_cast<std::uint8_t>(i + 1));
        chunk.push_back(static_cast<std::uint8_t>(count));
        chunk.insert(chunk.end(), raw.begin() + static_cast<std::ptrdiff_t>(from),
                     raw.begin() + static_cast<std::ptrdiff_t>(from + length));
        static_assert(kIccChunkData + kIccChunkHeader <= kMaxMarkerLength);
        list.AddMarker(kMarkerAPP2, chunk);
    }
}

// The tuned quality-50 tables in the library's element type.
const std::array<std::array<unsigned int, 64>, 2>& TunedTables() {
    static const std::array<std::array<unsigned int, 64>, 2> kTables = [] {
        std::array<std::array<unsigned int, 64>, 2> t{};
        for (int i = 0; i < 64; ++i) {
            t[0][i] = kTunedLumaTable[i];
            t[1][i] = kTunedChromaTable[i];
        }
        return t;
    }();
    return kTables;
}

TCompressSettings SettingsOf(const TImgBitmap& Bitmap, const TIOParams& Params, TJfifHeader Jfif) {
    const TImageGlobalSettings& global = ImageGlobalSettings();
    TCompressSettings s{};
    s.Width = static_cast<JDIMENSION>(Bitmap.Width());
    s.Height = static_cast<JDIMENSION>(Bitmap.Height());
    // The library reads blue, green, red rows itself for every colour space but CMYK.
    s.InColorSpace = JCS_EXT_BGR;
    s.InputComponents = 3;
    s.Jfif = Jfif;
    switch (Params.JPEG_ColorSpace) {
        case TIOJPEGColorspace::ioJPEG_GRAYLEV:
            s.JpegColorSpace = JCS_GRAYSCALE;
            break;
        case TIOJPEGColorspace::ioJPEG_YCbCr:
            s.JpegColorSpace = JCS_YCbCr;
            break;
        case TIOJPEGColorspace::ioJPEG_CMYK:
            s.InColorSpace = JCS_CMYK;
            s.InputComponents = 4;
            s.JpegColorSpace = JCS_CMYK;
            if (Jfif == TJfifHeader::Default) s.Jfif = TJfifHeader::Force;
            break;
        case TIOJPEGColorspace::ioJPEG_YCbCrK:
            s.InColorSpace = JCS_CMYK;
            s.InputComponents = 4;
            s.JpegColorSpace = JCS_YCCK;
            break;
        default:
            s.JpegColorSpace = JCS_RGB;
            break;
    }
    // 0 means "not set"; the JFIF fields are 16 bits wide.
    s.XDensity =
        static_cast<std::uint16_t>(Params.DpiX() == 0 ? global.DefaultDPIX : Params.DpiX());
    s.YDensity =
        static_cast<std::uint16_t>(Params.DpiY() == 0 ? global.DefaultDPIY : Params.DpiY());
    s.DctMethod = DctMethodOf(Params.JPEG_DCTMethod);
    s.OptimizeCoding = Params.JPEG_OptimalHuffman;
    s.SmoothingFactor = Params.JPEG_Smooth;
    s.Quality = Params.JPEG_Quality;
    if (Params.JPEG_ColorSpace == TIOJPEGColorspace::ioJPEG_YCbCr) {
        switch (Params.JPEG_CromaSubsampling) {
            case TIOJPEGCromaSubsampling::ioJPEG_MEDIUM:
                s.LumaH = 2;
                s.LumaV = 1;
                break;
            case TIOJPEGCromaSubsampling::ioJPEG_NONE:
                s.LumaH = 1;
                s.LumaV = 1;
                break;
            default:
                s.LumaH = 2;
                s.LumaV = 2;
                break;
        }
    }
    s.Progressive = Params.JPEG_Progressive;
    if (Params.JPEG_QuantTables == TIOJPEGQuantTables::ioJPEG_TUNED_TABLES) {
        s.LumaTable = TunedTables()[0].data();
        s.ChromaTable = TunedTables()[1].data();
    }
    return s;
}

// Destroys the compressor, then reports its error.
[[noreturn]] void Fail(TCompressor& Comp) {
    const int code = Comp.fErr.fErrorCode;
    Comp.Destroy();
    throw EJpegException(MessageText(code));
}

// Writes the marker list (sorted, the ICC profile chunked) after the library's own header.
bool WriteMarkers(j_compress_ptr cinfo, TIOParams& Params) {
    TMarkerList& list = Params.JPEG_MarkerList;
    for (int i = 0; i < list.Count(); ++i) {
        // The library writes its own Adobe segment where the colour space needs one.
        if (list.MarkerType(i) == kMarkerAPP14) continue;
        if (!WriteMarker(cinfo, list.MarkerType(i), list.MarkerData(i),
                         static_cast<unsigned int>(list.MarkerLength(i))))
            return false;
    }
    return true;
}

using TScan = jpeg_scan_info;

// The progressive scan scripts tried for each image; the smallest file wins. All of them send
// the DC terms first; they differ in where the luminance AC band splits and in whether the
// terms come in two halves (successive approximation). On camera photos each of the three wins
// somewhere (the halves at high qualities); splits after the 5th term or none never won.
std::vector<std::vector<TScan>> ScanScripts(bool Gray) {
    std::vector<std::vector<TScan>> scripts;
    const TScan dc = Gray ? TScan{1, {0}, 0, 0, 0, 0} : TScan{3, {0, 1, 2}, 0, 0, 0, 0};
    for (const int split : {2, 8}) {
        std::vector<TScan> s{dc};
        s.push_back({1, {0}, 1, split, 0, 0});
        s.push_back({1, {0}, split + 1, 63, 0, 0});
        if (!Gray) {
            s.push_back({1, {1}, 1, 63, 0, 0});
            s.push_back({1, {2}, 1, 63, 0, 0});
        }
        scripts.push_back(std::move(s));
    }
    // Halves: the top bits of every term first, then the refinement bits.
    std::vector<TScan> s;
    s.push_back(Gray ? TScan{1, {0}, 0, 0, 0, 1} : TScan{3, {0, 1, 2}, 0, 0, 0, 1});
    s.push_back({1, {0}, 1, 5, 0, 2});
    if (!Gray) {
        s.push_back({1, {2}, 1, 63, 0, 1});
        s.push_back({1, {1}, 1, 63, 0, 1});
    }
    s.push_back({1, {0}, 6, 63, 0, 2});
    s.push_back({1, {0}, 1, 63, 2, 1});
    s.push_back(Gray ? TScan{1, {0}, 0, 0, 1, 0} : TScan{3, {0, 1, 2}, 0, 0, 1, 0});
    if (!Gray) {
        s.push_back({1, {2}, 1, 63, 1, 0});
        s.push_back({1, {1}, 1, 63, 1, 0});
    }
    s.push_back({1, {0}, 1, 63, 1, 0});
    scripts.push_back(std::move(s));
    return scripts;
}

// Trellis quantisation on our own DCT, written through the library's coefficient interface with
// optimised Huffman tables; a progressive file takes the smallest of the scan scripts. For
// greyscale and YCbCr output only.
void EncodeTrellis(TStream& Stream, const TImgBitmap& Source, TIOParams& Params,
                   const TCompressSettings& Settings, const TProgressRec& Progress, bool& Aborted) {
    TTrellisSettings ts;
    ts.Gray = Settings.JpegColorSpace == JCS_GRAYSCALE;
    ts.LumaH = Settings.LumaH > 0 ? Settings.LumaH : 2;
    ts.LumaV = Settings.LumaV > 0 ? Settings.LumaV : 2;
    ts.Smoothing = Settings.SmoothingFactor;
    const bool tuned = Params.JPEG_QuantTables == TIOJPEGQuantTables::ioJPEG_TUNED_TABLES;
    ts.Quant[0] = ScaleQuantTable(tuned ? kTunedLumaTable : kStandardLumaTable, Settings.Quality);
    ts.Quant[1] =
        ScaleQuantTable(tuned ? kTunedChromaTable : kStandardChromaTable, Settings.Quality);
    // The coefficients take nine tenths of the progress, the entropy coding the rest.
    const std::vector<TCoefPlane> planes = TrellisCoefficients(Source, ts, [&](int Percent) {
        Progress.Report(Percent * 9 / 10);
        return !Aborted;
    });
    if (planes.empty()) {
        Aborted = true;
        return;
    }

    TCoefficientSettings cs{};
    cs.Width = Settings.Width;
    cs.Height = Settings.Height;
    cs.JpegColorSpace = ts.Gray ? JCS_GRAYSCALE : JCS_YCbCr;
    cs.XDensity = Settings.XDensity;
    cs.YDensity = Settings.YDensity;
    cs.Jfif = Settings.Jfif;
    cs.LumaH = ts.LumaH;
    cs.LumaV = ts.LumaV;
    std::array<unsigned int, 64> quant[2];
    for (int t = 0; t < 2; ++t) {
        std::copy(ts.Quant[t].begin(), ts.Quant[t].end(), quant[t].begin());
        cs.Quant[t] = quant[t].data();
    }
    for (std::size_t c = 0; c < planes.size(); ++c) {
        cs.Coef[c] = planes[c].Coef.data();
        cs.BlocksWide[c] = planes[c].WidthInBlocks;
        cs.BlocksHigh[c] = planes[c].HeightInBlocks;
    }
    std::vector<std::vector<TScan>> scripts;
    if (Settings.Progressive)
        scripts = ScanScripts(ts.Gray);
    else
        scripts.emplace_back();

    ChunkIccProfile(Params);
    Params.JPEG_MarkerList.Sort();
    std::vector<std::uint8_t> best;
    for (const std::vector<TScan>& script : scripts) {
        TMemoryStream out;
        TCompressor comp(out, &Aborted);
        if (!comp.Create()) Fail(comp);
        cs.Scans = script.empty() ? nullptr : script.data();
        cs.ScanCount = static_cast<int>(script.size());
        jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
        if (!StartCoefficientCompress(&comp.fInfo, cs, arrays)) Fail(comp);
        if (!WriteMarkers(&comp.fInfo, Params)) Fail(comp);
        if (!FinishCompress(&comp.fInfo)) Fail(comp);
        if (Aborted) return;
        if (best.empty() || out.Data().size() < best.size()) best = std::move(out.Data());
    }
    const auto size = static_cast<std::int64_t>(best.size());
    if (Stream.Write(best.data(), size) != size) throw EJpegException(MessageText(JERR_FILE_WRITE));
    Progress.Report(100);
}

// The encoder stage. Reads Bitmap only (alpha blending and 1-bit expansion work on a temporary
// copy); Markers and Profile may change as the stage orders and chunks them.
void Encode(TStream& Stream, const TImgBitmap& Bitmap, TIOParams& Params,
            const TProgressRec& Progress, bool& Aborted, TJfifHeader Jfif) {
    if (Bitmap.Width() == 0 || Bitmap.Height() == 0 || Bitmap.IsEmpty()) {
        Aborted = true;
        return;
    }
    TCompressor comp(Stream, &Aborted);
    if (!comp.Create()) Fail(comp);

    const TImgBitmap* source = &Bitmap;
    std::unique_ptr<TImgBitmap> temp;
    if (Bitmap.HasAlphaChannel() || Bitmap.PixelFormat() != pf24RGB) {
        temp = std::make_unique<TImgBitmap>();
        temp->Assign(Bitmap);
        temp->RemoveAlphaChannel(true, CreateRGB(255, 255, 255));
        temp->SetPixelFormat(pf24RGB);
        if (temp->IsEmpty() || temp->PixelFormat() != pf24RGB) {
            Aborted = true;  // no memory for the copy
            return;
        }
        source = temp.get();
    }
    if (Aborted) return;

    jpeg_compress_struct& info = comp.fInfo;
    const TCompressSettings settings = SettingsOf(*source, Params, Jfif);
    // Beyond the format's largest size the library's own path says so.
    if (Params.JPEG_Trellis &&
        (settings.JpegColorSpace == JCS_YCbCr || settings.JpegColorSpace == JCS_GRAYSCALE) &&
        settings.Width <= JPEG_MAX_DIMENSION && settings.Height <= JPEG_MAX_DIMENSION) {
        comp.Destroy();
        EncodeTrellis(Stream, *source, Params, settings, Progress, Aborted);
        return;
    }
    if (!StartCompress(&info, settings)) Fail(comp);

    ChunkIccProfile(Params);
    Params.JPEG_MarkerList.Sort();
    if (!WriteMarkers(&info, Params)) Fail(comp);

    const int width = source->Width();
    const int height = source->Height();
    const bool cmyk = settings.InColorSpace == JCS_CMYK;
    std::vector<JSAMPLE> rowBuffer;
    if (cmyk) rowBuffer.resize(4 * static_cast<std::size_t>(width));
    int lastPercent = 0;
    const double percentPerRow = 100.0 / height;
    while (info.next_scanline < info.image_height && !Aborted) {
        const int y = static_cast<int>(info.next_scanline);
        const std::uint8_t* bgr = source->ScanLine(y);
        JSAMPROW row;
        if (cmyk) {
            cms::BgrToCmykRow(bgr, rowBuffer.data(), width);
            row = rowBuffer.data();
        } else {
            row = const_cast<JSAMPROW>(bgr);  // the library only reads its input rows
        }
        if (!WriteScanline(&info, row)) Fail(comp);
        const int percent = static_cast<int>(static_cast<double>(y + 1) * percentPerRow);
        if (percent != lastPercent) {
            lastPercent = percent;
            Progress.Report(percent);
        }
    }
    if (!Aborted && !FinishCompress(&info)) Fail(comp);
}

}  // namespace

void UpdateMarkers(TImgBitmap& Bitmap, TIOParams& Params) {
    if (Bitmap.PixelFormat() != pf24RGB && Bitmap.PixelFormat() != pf1g)
        Bitmap.SetPixelFormat(pf24RGB);
    PatchPhotoshopResolution(Params);
    UpdateIptc(Params);
    UpdateExif(Bitmap, Params);
    UpdateXmp(Params);
    UpdateAnnotations(Params);
}

std::vector<std::uint8_t> EncodeThumbnail(const TImgBitmap& Bitmap) {
    TIOParams params;
    TMemoryStream out;
    bool aborted = false;
    TProgressRec progress;
    progress.Aborting = &aborted;
    try {
        Encode(out, Bitmap, params, progress, aborted, TJfifHeader::Suppress);
    } catch (const EJpegException&) {
        return {};
    }
    if (aborted) return {};
    return std::move(out.Data());
}

void InstallExifThumbnailCodec() {
    TExifThumbnailCodec codec;
    codec.Encode = EncodeThumbnail;
    codec.Decode = DecodeThumbnail;
    SetExifThumbnailCodec(std::move(codec));
}

namespace {

// The EXIF block reaches its thumbnail through this codec; installed once, at start-up, before
// any thread can use the EXIF block.
[[maybe_unused]] const bool kThumbnailCodecInstalled = (InstallExifThumbnailCodec(), true);

}  // namespace

}  // namespace kv::jpeg

namespace kv {

void WriteJPEGImage(TStream& Stream, TImgBitmap& Bitmap, TIOParams& Params,
                    const TProgressRec& Progress) {
    bool localAbort = false;
    bool& aborted = Progress.Aborting != nullptr ? *Progress.Aborting : localAbort;
    aborted = false;
    jpeg::UpdateMarkers(Bitmap, Params);
    jpeg::Encode(Stream, Bitmap, Params, Progress, aborted, jpeg::TJfifHeader::Default);
}

}  // namespace kv
