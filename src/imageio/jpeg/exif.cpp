/*
 * Builds an EXIF block (TIFF header, IFD0, EXIF IFD, optional GPS and Interop IFDs, and an IFD1
 * with a JPEG thumbnail) from a TIOParams record, and reads such a block back into one. Most
 * fields pass through the tag table via WriteExifTags and ReadExifTag; the Build functions and
 * TExifDecoder handle the composite fields. The directory writers get placeholder pointers, then
 * Layout places every directory, patches the pointers and writes the bytes. Thumbnails go through
 * one process-wide codec held under a mutex and copied out for each use. Decoding fills a fresh
 * record and hands it to Params only after the header checks pass.
 */
#include "exif.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "exif_tags.h"
#include "imaging/marker_list.h"

namespace kv {

namespace {

// Tags outside the EXIF record's fields.
constexpr std::uint16_t kTagOrientation = 274;
// Pointer tags: their values are offsets of sub-directories, written as 0 placeholders that Layout
// patches, and followed by the decoder.
constexpr std::uint16_t kTagExifIFD = 34665;
constexpr std::uint16_t kTagGPSIFD = 34853;
constexpr std::uint16_t kTagInteropIFD = 40965;
constexpr std::uint16_t kTagMakerNote = 37500;
// IFD1, the thumbnail's directory.
constexpr std::uint16_t kTagImageWidth = 256;
constexpr std::uint16_t kTagImageLength = 257;
constexpr std::uint16_t kTagCompression = 259;
constexpr std::uint16_t kTagXResolution = 282;
constexpr std::uint16_t kTagYResolution = 283;
constexpr std::uint16_t kTagResolutionUnit = 296;
constexpr std::uint16_t kTagJPEGInterchangeFormat = 513;
constexpr std::uint16_t kTagJPEGInterchangeFormatLength = 514;

// The 8-byte character code of a UTF-16 user comment; the encoder also takes an empty code as this
// one.
constexpr char kUnicodeCode[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};

// The version a GPS IFD has when it names none, as the EXIF standard prescribes.
constexpr char kDefaultGPSVersion[] = "2.2.0.0";

// Function-local statics are created on first use; every access to the codec slot holds this
// mutex.
std::mutex& CodecMutex() {
    static std::mutex m;
    return m;
}

TExifThumbnailCodec& CodecSlot() {
    static TExifThumbnailCodec codec;
    return codec;
}

// ---------------------------------------------------------------------------------------------
// Encoder

// StrToIntDef: the whole text as a decimal integer, else Default.
int TextToInt(const std::string& text, int def) {
    // Examples: "42" gives 42, "+7" gives 7, "-3" gives -3; "", "-", "4a" and "3000000000" give
    // def. The limit is checked before the sign is applied, so "-2147483648" also gives def.
    if (text.empty()) return def;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return def;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return def;
        v = v * 10 + (text[i] - '0');
        if (v > std::numeric_limits<int>::max()) return def;
    }
    return static_cast<int>(negative ? -v : v);
}

// Whether the record holds a GPS value other than the version.
bool HasGPSValue(const TIOParams& p) {
    // True when any GPS row of the tag table other than GPSVersionID has a value in the record.
    const auto table = ExifTagTable();
    return std::any_of(table.begin(), table.end(), [&](const TExifTag& row) {
        return row.Directory == TExifDirectory::GPS && row.Tag != exif_tag::EXIF_GPSVersionID &&
               ExifFieldHasValue(row, p);
    });
}

// A GPS IFD is written when the record names a version or holds any GPS value.
bool WritesGPS(const TIOParams& p) { return !p.EXIF_GPSVersionID().empty() || HasGPSValue(p); }

std::vector<std::uint8_t> UserCommentBytes(const TIOParams& p, const TTiffDirectoryWriter& ifd) {
    std::string code = p.EXIF_UserCommentCode();
    if (code.empty()) code.assign(kUnicodeCode, 8);
    // A code of any length other than 8, or an empty comment, writes no tag.
    if (p.EXIF_UserComment().empty() || code.size() != 8) return {};
    std::vector<std::uint8_t> d(code.begin(), code.end());
    // Unicode: each UTF-16 unit in the writer's byte order, then a 0 unit; the decoder reads it
    // back in the block's byte order.
    if (std::memcmp(code.data(), kUnicodeCode, 8) == 0) {
        for (char16_t c : p.EXIF_UserComment()) ifd.Put16(d, static_cast<std::uint16_t>(c));
        ifd.Put16(d, 0);
    } else {
        // 8-bit text in Latin-1, the ANSI code page of this build.
        for (char16_t c : p.EXIF_UserComment())
            d.push_back(c <= 0xFF ? static_cast<std::uint8_t>(c) : static_cast<std::uint8_t>('?'));
        // Example: "é" (U+00E9) is written as byte 0xE9 and "€" (U+20AC) as '?'; this 0 byte ends
        // the text.
        d.push_back(0);
    }
    return d;
}

void BuildIFD0(const TIOParams& p, TTiffDirectoryWriter& ifd) {
    WriteExifTags(p, TExifDirectory::IFD0, ifd);
    // A record without an orientation (0) means the stored image is upright: 1, the EXIF
    // default, not the invalid 0.
    ifd.AddShorts(kTagOrientation, {p.TIFF_Orientation() == 0 ? 1 : p.TIFF_Orientation()});
    // The resolution is held in dots per inch.
    ifd.AddShorts(exif_tag::EXIF_ResolutionUnit, {2});
    // Placeholder: Layout fills in the EXIF IFD's offset.
    ifd.AddLong(kTagExifIFD, 0);
    // EncodeEXIFBlock uses the same WritesGPS test to decide whether it builds a GPS IFD, so the
    // pointer and the directory come and go together.
    if (WritesGPS(p)) ifd.AddLong(kTagGPSIFD, 0);
}

void BuildExifIFD(const TIOParams& p, TTiffDirectoryWriter& ifd) {
    WriteExifTags(p, TExifDirectory::Exif, ifd);

    // Up to the last rating that is set.
    const int iso0 = p.EXIF_ISOSpeedRatings(0), iso1 = p.EXIF_ISOSpeedRatings(1);
    // Examples: ratings 100 and 0 write {100}; 0 and 200 write {0, 200}; 0 and 0 write nothing.
    if (iso1 != 0)
        ifd.AddShorts(exif_tag::EXIF_ISOSpeedRatings, {iso0, iso1});
    else if (iso0 != 0)
        ifd.AddShorts(exif_tag::EXIF_ISOSpeedRatings, {iso0});

    // The last entry that is not -1 decides the count; the first entry alone is not written.
    std::vector<int> area;
    for (int i = 0; i < 4; ++i) area.push_back(p.EXIF_SubjectArea(i));
    while (!area.empty() && area.back() == -1) area.pop_back();
    if (area.size() >= 2) ifd.AddShorts(exif_tag::EXIF_SubjectArea, area);

    if (!p.EXIF_MakerNote.empty()) ifd.AddBytes(kTagMakerNote, kTiffUNDEFINED, p.EXIF_MakerNote);
    if (std::vector<std::uint8_t> uc = UserCommentBytes(p, ifd); !uc.empty())
        ifd.AddBytes(exif_tag::EXIF_UserComment, kTiffUNDEFINED, std::move(uc));
    // EncodeEXIFBlock builds the Interop IFD on the same test, so this placeholder always has a
    // directory for Layout to point it at.
    if (!p.EXIF_InteropIndex().empty()) ifd.AddLong(kTagInteropIFD, 0);
    // Both coordinates are needed; they go out as one tag of two SHORTs, the form the decoder
    // reads back.
    if (p.EXIF_SubjectLocationX() != -1 && p.EXIF_SubjectLocationY() != -1)
        ifd.AddShorts(exif_tag::EXIF_SubjectLocationX,
                      {p.EXIF_SubjectLocationX(), p.EXIF_SubjectLocationY()});
}

void BuildGPSIFD(const TIOParams& p, TTiffDirectoryWriter& ifd) {
    WriteExifTags(p, TExifDirectory::GPS, ifd);

    // "2.2.0.0": each part as one byte, padded with zero bytes and cut to 4.
    std::vector<std::uint8_t> version;
    const std::string v =
        p.EXIF_GPSVersionID().empty() ? kDefaultGPSVersion : p.EXIF_GPSVersionID();
    // Examples: "2.2" gives bytes 2, 2, 0, 0; "2.2.0.0.1" is cut to its first four; a part that is
    // not a number gives 0.
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = v.find('.', start);
        const std::string part =
            v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        version.push_back(static_cast<std::uint8_t>(TextToInt(part, 0)));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    version.resize(4, 0);
    ifd.AddBytes(exif_tag::EXIF_GPSVersionID, kTiffBYTE, std::move(version));

    // The reference is held as text and written as one BYTE; text that is not a number gives 0.
    if (!p.EXIF_GPSAltitudeRef().empty())
        ifd.AddBytes(exif_tag::EXIF_GPSAltitudeRef, kTiffBYTE,
                     {static_cast<std::uint8_t>(TextToInt(p.EXIF_GPSAltitudeRef(), 0))});
}

// Lays the IFDs out one after the other and writes them; Thumbnail may be empty (no IFD1).
std::vector<std::uint8_t> Layout(TTiffDirectoryWriter ifd0, TTiffDirectoryWriter exif,
                                 TTiffDirectoryWriter* gps, TTiffDirectoryWriter* interop,
                                 const TIOParams& p, const std::vector<std::uint8_t>& thumbnail) {
    TTiffDirectoryWriter ifd1;
    // Precondition: a non-empty thumbnail comes with a non-null EXIF_Bitmap, whose size IFD1
    // records.
    if (!thumbnail.empty()) {
        const TImgBitmap& bmp = *p.EXIF_Bitmap;
        ifd1.AddLong(kTagImageWidth, static_cast<std::uint32_t>(bmp.Width()));
        ifd1.AddLong(kTagImageLength, static_cast<std::uint32_t>(bmp.Height()));
        ifd1.AddShorts(kTagCompression, {6});  // old-style JPEG compression
        ifd1.AddRationals(kTagXResolution, {72.0});
        ifd1.AddRationals(kTagYResolution, {72.0});
        ifd1.AddShorts(kTagResolutionUnit, {2});
        ifd1.AddLong(kTagJPEGInterchangeFormat, 0);
        ifd1.AddLong(kTagJPEGInterchangeFormatLength, static_cast<std::uint32_t>(thumbnail.size()));
    }

    // Offsets count from the start of the TIFF header, which takes the first 8 bytes; the order
    // after it is IFD0, EXIF, Interop, GPS, IFD1, thumbnail data.
    std::size_t pos = 8;
    const std::size_t off0 = pos;
    pos += ifd0.Size();
    const std::size_t offExif = pos;
    pos += exif.Size();
    std::size_t offInterop = 0, offGps = 0, offIfd1 = 0, offThumb = 0;
    if (interop) {
        offInterop = pos;
        pos += interop->Size();
    }
    if (gps) {
        offGps = pos;
        pos += gps->Size();
    }
    if (!thumbnail.empty()) {
        offIfd1 = pos;
        pos += ifd1.Size();
        offThumb = pos;
        pos += TiffEven(thumbnail.size());
    }

    // With every offset known, the placeholders are overwritten before any directory is written.
    ifd0.SetLong(kTagExifIFD, static_cast<std::uint32_t>(offExif));
    if (gps) ifd0.SetLong(kTagGPSIFD, static_cast<std::uint32_t>(offGps));
    if (interop) exif.SetLong(kTagInteropIFD, static_cast<std::uint32_t>(offInterop));
    if (!thumbnail.empty())
        ifd1.SetLong(kTagJPEGInterchangeFormat, static_cast<std::uint32_t>(offThumb));

    std::vector<std::uint8_t> out(pos, 0);
    WriteTiffHeader(out, false, static_cast<std::uint32_t>(off0));
    // IFD0 links on to IFD1, or to 0 when there is no thumbnail, which ends the chain.
    ifd0.Write(out, off0, static_cast<std::uint32_t>(offIfd1));
    exif.Write(out, offExif, 0);
    if (interop) interop->Write(out, offInterop, 0);
    if (gps) gps->Write(out, offGps, 0);
    if (!thumbnail.empty()) {
        ifd1.Write(out, offIfd1, 0);
        std::memcpy(out.data() + offThumb, thumbnail.data(), thumbnail.size());
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Decoder

// Reads the directories of one block into a record: the fields of the tag table through
// ReadExifTag, the composite ones here.
class TExifDecoder {
  public:
    TExifDecoder(const TTiffBytes& bytes, TIOParams& p) : fR(bytes), fP(p) {}

    // Public so that DecodeEXIFBlock can drive the reads and follow the offsets found.
    TTiffDirectoryReader fR;
    // Sub-directory offsets found while IFD0 and the EXIF IFD are read; 0 means the pointer was
    // absent and that directory is not read.
    std::uint32_t fExifIFD = 0, fGpsIFD = 0, fInteropIFD = 0;
    std::uint32_t fThumbOffset = 0, fThumbLength = 0;
    // Offset 0 is a value that can be read, so this flag records whether the offset tag was seen.
    bool fThumbOffsetSeen = false;

    // IFD0 and the EXIF IFD.
    void Main(TExifDirectory dir, const TTiffEntry& e);
    void Gps(const TTiffEntry& e);
    void Thumbnail(const TTiffEntry& e);

  private:
    TIOParams& fP;
};

void TExifDecoder::Main(TExifDirectory dir, const TTiffEntry& e) {
    TIOParams& p = fP;
    switch (e.Tag) {
        case kTagOrientation:
            if (const auto v = ReadExifInt(fR, e, 0, kTiffSHORT)) p.SetEXIF_Orientation(*v);
            break;
        case exif_tag::EXIF_ResolutionUnit:
            if (const auto v = ReadExifInt(fR, e, 0, kTiffSHORT)) p.SetEXIF_ResolutionUnit(*v);
            break;
        case kTagExifIFD:
            fExifIFD = fR.Pointer(e);
            break;
        case kTagGPSIFD:
            fGpsIFD = fR.Pointer(e);
            break;
        case kTagInteropIFD:
            fInteropIFD = fR.Pointer(e);
            break;
        case exif_tag::EXIF_ISOSpeedRatings:
            // At most two ratings are taken, the number the encoder writes; an unreadable one is
            // skipped on its own.
            for (std::uint32_t i = 0; i < std::min<std::uint32_t>(e.Count, 2); ++i)
                if (const auto v = ReadExifInt(fR, e, i, kTiffSHORT))
                    p.SetEXIF_ISOSpeedRatings(static_cast<int>(i), *v);
            break;
        case exif_tag::EXIF_SubjectArea:
            // Written as 2 to 4 SHORTs, up to the last entry present: a single entry, or one
            // beyond a SHORT amid the others, would come back changed, so the area is taken
            // whole or not at all.
            if (e.Count >= 2) {
                const std::uint32_t n = std::min<std::uint32_t>(e.Count, 4);
                std::array<int, 4> area{};
                for (std::uint32_t i = 0; i < n; ++i) {
                    const auto v = ReadExifInt(fR, e, i, kTiffSHORT);
                    // One unreadable entry returns from Main and leaves every subject-area entry
                    // as it was.
                    if (!v) return;
                    area[i] = *v;
                }
                for (std::uint32_t i = 0; i < n; ++i)
                    p.SetEXIF_SubjectArea(static_cast<int>(i), area[i]);
            }
            break;
        case kTagMakerNote:
            // Only byte-sized types are taken, as raw bytes.
            if (e.TypeSize == 1) p.EXIF_MakerNote = fR.Raw(e);
            break;
        case exif_tag::EXIF_UserComment:
            // Example: the bytes "ASCII", three zeros, then "Hi" give the code "ASCII" plus three
            // zeros and the comment "Hi"; non-Unicode text stops at the first 0.
            if (e.TypeSize == 1 && e.Count >= 8) {
                const std::vector<std::uint8_t> raw = fR.Raw(e);
                p.SetEXIF_UserCommentCode(std::string(raw.begin(), raw.begin() + 8));
                if (std::memcmp(raw.data(), kUnicodeCode, 8) == 0) {
                    p.SetEXIF_UserComment(TTiffDirectoryReader::Utf16(
                        raw.data() + 8, raw.size() - 8, fR.Bytes().BigEndian()));
                } else {
                    std::u16string s;
                    for (std::size_t i = 8; i < raw.size() && raw[i] != 0; ++i) s.push_back(raw[i]);
                    p.SetEXIF_UserComment(std::move(s));
                }
            }
            break;
        case exif_tag::EXIF_SubjectLocationX:
            // Written as two SHORTs: a point beyond them is not taken (half of one would not be
            // written at all).
            if (e.Count >= 2) {
                const auto x = ReadExifInt(fR, e, 0, kTiffSHORT);
                const auto y = ReadExifInt(fR, e, 1, kTiffSHORT);
                // Both must read, or neither coordinate is set.
                if (x && y) {
                    p.SetEXIF_SubjectLocationX(*x);
                    p.SetEXIF_SubjectLocationY(*y);
                }
            }
            break;
        default:
            ReadExifTag(p, dir, fR, e);
            break;
    }
}

void TExifDecoder::Gps(const TTiffEntry& e) {
    TIOParams& p = fP;
    switch (e.Tag) {
        case exif_tag::EXIF_GPSVersionID: {
            // Written as four BYTEs, missing ones as 0: a part beyond a byte makes the version
            // absent (DecodeEXIFBlock then puts the standard one when there are GPS values).
            std::array<int, 4> parts{};
            bool valid = true;
            for (std::uint32_t i = 0; i < std::min<std::uint32_t>(e.Count, 4) && valid; ++i) {
                const auto b = ReadExifInt(fR, e, i, kTiffBYTE);
                valid = b.has_value();
                if (valid) parts[i] = *b;
            }
            std::string v;
            for (std::size_t i = 0; valid && i < parts.size(); ++i)
                v += (i > 0 ? "." : "") + std::to_string(parts[i]);
            p.SetEXIF_GPSVersionID(v);
            break;
        }
        case exif_tag::EXIF_GPSAltitudeRef:
            // Written as one BYTE.
            if (const auto v = ReadExifInt(fR, e, 0, kTiffBYTE))
                p.SetEXIF_GPSAltitudeRef(std::to_string(*v));
            break;
        default:
            ReadExifTag(p, TExifDirectory::GPS, fR, e);
            break;
    }
}

void TExifDecoder::Thumbnail(const TTiffEntry& e) {
    if (e.Tag == kTagJPEGInterchangeFormat) {
        // Negative or unreadable values are ignored; offset 0 is accepted and flagged, while the
        // length must be positive.
        if (const auto v = fR.Int(e); v && *v >= 0) {
            fThumbOffset = static_cast<std::uint32_t>(*v);
            fThumbOffsetSeen = true;
        }
    } else if (e.Tag == kTagJPEGInterchangeFormatLength) {
        if (const auto v = fR.Int(e); v && *v > 0) fThumbLength = static_cast<std::uint32_t>(*v);
    }
}

}  // namespace

void SetExifThumbnailCodec(TExifThumbnailCodec Codec) {
    std::lock_guard<std::mutex> lock(CodecMutex());
    CodecSlot() = std::move(Codec);
}

// A copy is returned, so callers run Encode or Decode outside the lock.
TExifThumbnailCodec ExifThumbnailCodec() {
    std::lock_guard<std::mutex> lock(CodecMutex());
    return CodecSlot();
}

std::vector<std::uint8_t> EncodeEXIFBlock(const TIOParams& Params, bool WithHeader) {
    TTiffDirectoryWriter ifd0, exif, gps, interop;
    BuildIFD0(Params, ifd0);
    BuildExifIFD(Params, exif);
    const bool hasGps = WritesGPS(Params);
    const bool hasInterop = !Params.EXIF_InteropIndex().empty();
    if (hasGps) BuildGPSIFD(Params, gps);
    if (hasInterop) WriteExifTags(Params, TExifDirectory::Interop, interop);

    std::vector<std::uint8_t> thumbnail;
    // Only a non-empty bitmap is encoded, and only with an installed Encode; otherwise the block
    // has no IFD1.
    if (Params.EXIF_Bitmap && !Params.EXIF_Bitmap->IsEmpty()) {
        const TExifThumbnailCodec codec = ExifThumbnailCodec();
        if (codec.Encode) thumbnail = codec.Encode(*Params.EXIF_Bitmap);
    }

    // ifd0 and exif are passed by value, so a second Layout starts again from the unpatched
    // placeholders.
    std::vector<std::uint8_t> block = Layout(ifd0, exif, hasGps ? &gps : nullptr,
                                             hasInterop ? &interop : nullptr, Params, thumbnail);
    // A block that exceeds the marker limit once its 6-byte header is counted is laid out again
    // without the thumbnail; all other content stays.
    if (!thumbnail.empty() && block.size() + kEXIFHeaderSize > kMaxMarkerLength)
        block = Layout(ifd0, exif, hasGps ? &gps : nullptr, hasInterop ? &interop : nullptr, Params,
                       {});

    if (WithHeader) {
        static constexpr std::uint8_t kHeader[kEXIFHeaderSize] = {'E', 'x', 'i', 'f', 0, 0};
        // Added after the size check, which already counted it.
        block.insert(block.begin(), kHeader, kHeader + kEXIFHeaderSize);
    }
    return block;
}

bool DecodeEXIFBlock(TIOParams& Params, const std::uint8_t* Data, std::size_t Size) {
    // Only the first five header bytes, "Exif" and a zero, are checked; failing here leaves Params
    // untouched.
    if (Data == nullptr || Size < kEXIFHeaderSize || std::memcmp(Data, "Exif", 4) != 0 ||
        Data[4] != 0)
        return false;

    // TIFF offsets count from here, just past the header.
    TTiffBytes r(Data + kEXIFHeaderSize, Size - kEXIFHeaderSize);
    const std::optional<std::uint32_t> ifd0 = r.ReadHeader();
    if (!ifd0) return false;

    // Decoded into a fresh record, so Params receives only this block's values, all at once.
    TIOParams fresh;
    TExifDecoder d(r, fresh);
    // Read returns IFD0's next-directory link, the offset of IFD1, or 0 when there is none.
    const std::uint32_t ifd1 =
        d.fR.Read(*ifd0, [&](const TTiffEntry& e) { d.Main(TExifDirectory::IFD0, e); });
    // The EXIF and GPS pointers come from IFD0, and the Interop pointer from IFD0 or the EXIF IFD,
    // so these reads must follow IFD0 in this order.
    if (d.fExifIFD)
        d.fR.Read(d.fExifIFD, [&](const TTiffEntry& e) { d.Main(TExifDirectory::Exif, e); });
    if (d.fGpsIFD) d.fR.Read(d.fGpsIFD, [&](const TTiffEntry& e) { d.Gps(e); });
    if (d.fInteropIFD)
        d.fR.Read(d.fInteropIFD, [&](const TTiffEntry& e) {
            ReadExifTag(fresh, TExifDirectory::Interop, d.fR, e);
        });
    // Many phones write GPS values without GPSVersionID.
    if (fresh.EXIF_GPSVersionID().empty() && HasGPSValue(fresh))
        fresh.SetEXIF_GPSVersionID(kDefaultGPSVersion);
    fresh.EXIF_HasEXIFData = true;
    // The TIFF bytes are kept without the 6-byte header.
    fresh.EXIF_SourceBlock.assign(Data + kEXIFHeaderSize, Data + Size);

    if (ifd1) {
        d.fR.Read(ifd1, [&](const TTiffEntry& e) { d.Thumbnail(e); });
        // thumb stays null unless an offset and a positive length were both read and r.Bytes
        // yields a pointer.
        const std::uint8_t* thumb = d.fThumbOffsetSeen && d.fThumbLength > 0
                                        ? r.Bytes(d.fThumbOffset, d.fThumbLength)
                                        : nullptr;
        // The codec is fetched only when there are thumbnail bytes.
        const TExifThumbnailCodec codec = thumb ? ExifThumbnailCodec() : TExifThumbnailCodec{};
        if (thumb && codec.Decode) {
            // Kept as stored: the orientation tag applies to it as to the image, and the writer
            // stores it back under the tag it writes.
            std::unique_ptr<TImgBitmap> bmp = codec.Decode(thumb, d.fThumbLength);
            // An empty or failed decode leaves EXIF_Bitmap unset.
            if (bmp && !bmp->IsEmpty()) fresh.EXIF_Bitmap = std::move(bmp);
        }
    }

    Params.AssignEXIF(fresh);
    return true;
}

}  // namespace kv
