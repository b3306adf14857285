/*
 * Builds inputs for the JPEG tests and inspects their outputs. It fills bitmaps with a gradient or
 * one colour, runs them through a TImageIO into a byte vector and back, and reads frame facts from
 * the first SOF segment. It also assembles JFIF and little-endian EXIF payloads from TTiffEntry
 * values made by the Tiff* builders. HandExifPayload places the directories from offset 8 with the
 * longer values behind them, and StoredThumbnail walks the same layout back to reach IFD1.
 * Allocation failures throw std::runtime_error, and GetLE's std::vector::at throws on reads past
 * the end.
 */
#include "jpeg_test_util.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "imageio/jpeg/jpeg_codec.h"
#include "imaging/stream.h"

namespace kv::test {

// Red ramps from 0 to 255 across the width and green down the height. With Width 101, x 50 gives
// 50*255/100 = 127. std::max(1, ...) keeps a one-pixel width or height from dividing by zero. Blue
// sits at 128 on the diagonal and moves a quarter level per pixel off it.
void FillPattern(TImgBitmap& Bitmap, int Width, int Height) {
    if (!Bitmap.Allocate(Width, Height, TPixelFormat::pf24RGB)) throw std::runtime_error("alloc");
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            Bitmap.Pixels_ie24RGB(x, y) =
                CreateRGB(static_cast<std::uint8_t>(x * 255 / std::max(1, Width - 1)),
                          static_cast<std::uint8_t>(y * 255 / std::max(1, Height - 1)),
                          static_cast<std::uint8_t>(128 + (x - y) / 4));
        }
    }
}

void FillSolid(TImgBitmap& Bitmap, int Width, int Height, TRGB Colour) {
    if (!Bitmap.Allocate(Width, Height, TPixelFormat::pf24RGB)) throw std::runtime_error("alloc");
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) Bitmap.Pixels_ie24RGB(x, y) = Colour;
}

// The stream's contents are returned whatever SaveToStreamJpeg reports, so a caller sees a failed
// or aborted save only as the bytes it left behind.
Bytes SaveToBytes(TImageIO& IO) {
    TMemoryStream out;
    IO.SaveToStreamJpeg(out);
    return out.Data();
}

// The caller's bitmap is copied into a new TImageIO, so it stays untouched. An empty Setup leaves
// the parameters at TImageIO's defaults.
Bytes EncodeJpeg(const TImgBitmap& Bitmap, const std::function<void(TIOParams&)>& Setup) {
    TImageIO io;
    io.Bitmap()->Assign(Bitmap);
    if (Setup) Setup(io.Params());
    return SaveToBytes(io);
}

bool LoadBytes(TImageIO& IO, const Bytes& Data) {
    TMemoryStream in(Data);
    return IO.LoadFromStreamJpeg(in);
}

// Scans for the first SOFn marker in 0xC0..0xCF, skipping DHT (0xC4), JPG (0xC8) and DAC (0xCC),
// which share that range. With no frame, Sof stays -1 and the vectors stay empty.
TFrame FrameOf(const Bytes& Jpeg) {
    TFrame f;
    for (const TSegment& s : ParseSegments(Jpeg)) {
        if (s.Marker < 0xC0 || s.Marker > 0xCF || s.Marker == 0xC4 || s.Marker == 0xC8 ||
            s.Marker == 0xCC)
            continue;
        const Bytes& p = s.Payload;
        // Payload layout: precision, big-endian height and width, component count, then three
        // bytes per component (id, H<<4|V, table). Marker 0xC2 gives Sof 2.
        f.Sof = s.Marker - 0xC0;
        f.Height = (p[1] << 8) | p[2];
        f.Width = (p[3] << 8) | p[4];
        const int n = p[5];
        for (int c = 0; c < n; ++c) {
            f.ComponentIds.push_back(p[6 + 3 * c]);
            f.HSamp.push_back(p[7 + 3 * c] >> 4);
            f.VSamp.push_back(p[7 + 3 * c] & 15);
        }
        break;
    }
    return f;
}

// Identifier with its zero, version 1.1, unit, big-endian densities and a 0x0 thumbnail. XDensity
// 300 becomes bytes 1, 44.
Bytes JfifPayload(int Unit, int XDensity, int YDensity) {
    return {'J',
            'F',
            'I',
            'F',
            0,
            1,
            1,
            static_cast<std::uint8_t>(Unit),
            static_cast<std::uint8_t>(XDensity >> 8),
            static_cast<std::uint8_t>(XDensity),
            static_cast<std::uint8_t>(YDensity >> 8),
            static_cast<std::uint8_t>(YDensity),
            0,
            0};
}

namespace {

// Writes the lowest byte first and drops bits above Size bytes, so 0x1234 with Size 2 becomes 34
// 12.
void PutLE(Bytes& Out, std::uint64_t Value, int Size) {
    for (int i = 0; i < Size; ++i) Out.push_back(static_cast<std::uint8_t>(Value >> (8 * i)));
}

// Reads Size bytes (at most 4) from At as little-endian by shifting in from the highest byte down.
std::uint32_t GetLE(const Bytes& In, std::size_t At, int Size) {
    std::uint32_t v = 0;
    for (int i = Size - 1; i >= 0; --i) v = v << 8 | In.at(At + static_cast<std::size_t>(i));
    return v;
}

}  // namespace

// Count is the number of values, not bytes. Each value is cut to 16 bits, so -1 with Type 8 is
// stored as FF FF.
TTiffEntry TiffShorts(std::uint16_t Tag, std::initializer_list<int> Values, std::uint16_t Type) {
    TTiffEntry e{Tag, Type, static_cast<std::uint32_t>(Values.size()), {}};
    for (int v : Values) PutLE(e.Value, static_cast<std::uint16_t>(v), 2);
    return e;
}

// Values are cut to 32 bits, which stores negative SLONG values in two's complement.
TTiffEntry TiffLongs(std::uint16_t Tag, std::initializer_list<std::int64_t> Values,
                     std::uint16_t Type) {
    TTiffEntry e{Tag, Type, static_cast<std::uint32_t>(Values.size()), {}};
    for (std::int64_t v : Values) PutLE(e.Value, static_cast<std::uint32_t>(v), 4);
    return e;
}

TTiffEntry TiffBytes(std::uint16_t Tag, std::initializer_list<std::uint8_t> Values) {
    return {Tag, 1, static_cast<std::uint32_t>(Values.size()), Bytes(Values)};
}

// Each rational takes 8 bytes, so these always land in the value area after the directories.
TTiffEntry TiffRationals(std::uint16_t Tag,
                         std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> Values) {
    TTiffEntry e{Tag, 5, static_cast<std::uint32_t>(Values.size()), {}};
    for (const auto& [num, den] : Values) {
        PutLE(e.Value, num, 4);
        PutLE(e.Value, den, 4);
    }
    return e;
}

// Count includes the terminator, so one-letter text takes 2 bytes and fits inside the entry.
TTiffEntry TiffAscii(std::uint16_t Tag, const std::string& Text) {
    Bytes value(Text.begin(), Text.end());
    value.push_back(0);
    return {Tag, 2, static_cast<std::uint32_t>(value.size()), value};
}

Bytes HandExifPayload(std::vector<TTiffEntry> Ifd0, std::vector<TTiffEntry> ExifIfd,
                      std::vector<TTiffEntry> GpsIfd) {
    // Pointer entries start as 0 and are patched below once the directory offsets are known. The
    // lists come by value, so the caller's vectors are not changed.
    if (!ExifIfd.empty()) Ifd0.push_back(TiffLongs(34665, {0}));
    if (!GpsIfd.empty()) Ifd0.push_back(TiffLongs(34853, {0}));
    std::vector<std::vector<TTiffEntry>*> ifds = {&Ifd0};
    if (!ExifIfd.empty()) ifds.push_back(&ExifIfd);
    if (!GpsIfd.empty()) ifds.push_back(&GpsIfd);
    // The directories one after the other from offset 8, then the values that do not fit.
    std::vector<std::uint32_t> at;
    // Each directory takes a 2-byte count, 12 bytes per entry and a 4-byte next offset. IFD0 with
    // 7 entries spans 8..97, putting the next directory at 98; pos ends just past the last
    // directory.
    std::uint32_t pos = 8;
    for (const auto* ifd : ifds) {
        at.push_back(pos);
        pos += static_cast<std::uint32_t>(2 + 12 * ifd->size() + 4);
    }
    // at[0] is IFD0, and the EXIF pointer is patched before the GPS pointer, matching the order
    // the directories were pushed into ifds. With only a GPS list, at[1] is the GPS directory.
    std::size_t next = 1;
    for (std::uint16_t pointer : {std::uint16_t{34665}, std::uint16_t{34853}}) {
        for (TTiffEntry& e : Ifd0) {
            if (e.Tag != pointer) continue;
            e.Value.clear();
            PutLE(e.Value, at[next++], 4);
        }
    }
    // Byte order "II" (little-endian), magic 42, and IFD0 at offset 8.
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    Bytes values;
    for (auto* ifd : ifds) {
        // TIFF wants ascending tags, which moves the appended pointers into place. Entry counts
        // are unchanged, so the offsets computed above still hold.
        std::stable_sort(ifd->begin(), ifd->end(),
                         [](const TTiffEntry& a, const TTiffEntry& b) { return a.Tag < b.Tag; });
        PutLE(tiff, ifd->size(), 2);
        for (const TTiffEntry& e : *ifd) {
            PutLE(tiff, e.Tag, 2);
            PutLE(tiff, e.Type, 2);
            PutLE(tiff, e.Count, 4);
            // Values of up to 4 bytes sit left-justified in the entry's value field, padded with
            // zeros.
            if (e.Value.size() <= 4) {
                Bytes inEntry = e.Value;
                inEntry.resize(4, 0);
                tiff.insert(tiff.end(), inEntry.begin(), inEntry.end());
            } else {
                // The offset is the end of all directories plus the bytes already queued. Odd
                // lengths are padded so that every value starts at an even offset.
                PutLE(tiff, pos + values.size(), 4);
                values.insert(values.end(), e.Value.begin(), e.Value.end());
                if (values.size() % 2 != 0) values.push_back(0);
            }
        }
        // A zero next offset means no IFD1, so StoredThumbnail finds no thumbnail in these
        // payloads.
        PutLE(tiff, 0, 4);
    }
    tiff.insert(tiff.end(), values.begin(), values.end());
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    return payload;
}

Bytes PhoneExifPayload() {
    // ExifVersion goes in as UNDEFINED (7) with 4 bytes, so it fits inline. 4488/100 gives the
    // 44.88 seconds and 1235/10 the 123.5 m; tag 5 with 0 marks above sea level.
    return HandExifPayload(
        {TiffAscii(271, "LGE"), TiffAscii(272, "Nexus 4"), TiffRationals(282, {{72, 1}}),
         TiffRationals(283, {{72, 1}}), TiffShorts(296, {2})},
        {TTiffEntry{36864, 7, 4, BytesOf("0220")}},
        {TiffAscii(1, "N"), TiffRationals(2, {{51, 1}, {33, 1}, {4488, 100}}), TiffAscii(3, "W"),
         TiffRationals(4, {{0, 1}, {7, 1}, {30, 1}}), TiffBytes(5, {0}),
         TiffRationals(6, {{1235, 10}}), TiffRationals(7, {{15, 1}, {50, 1}, {9, 1}}),
         TiffAscii(29, "2013:01:19")});
}

// Needs the 6-byte header plus the 8-byte TIFF header, hence 14. Only little-endian layouts are
// read.
std::unique_ptr<TImgBitmap> StoredThumbnail(const Bytes& Jpeg) {
    for (const TSegment& s : ParseSegments(Jpeg)) {
        if (s.Marker != 0xE1 || s.Payload.size() < 14 ||
            std::string(s.Payload.begin(), s.Payload.begin() + 6) != std::string("Exif\0\0", 6))
            continue;
        const Bytes tiff(s.Payload.begin() + 6, s.Payload.end());
        const std::uint32_t ifd0 = GetLE(tiff, 4, 4);
        // IFD1's offset follows IFD0's entries: IFD0 at 8 with 7 entries puts it at 8+2+84 = 94.
        // Offsets 513 and 514 below are relative to the TIFF start.
        const std::uint32_t ifd1 = GetLE(tiff, ifd0 + 2 + 12 * GetLE(tiff, ifd0, 2), 4);
        if (ifd1 == 0) return nullptr;
        std::uint32_t offset = 0, length = 0;
        for (std::uint32_t i = 0, n = GetLE(tiff, ifd1, 2); i < n; ++i) {
            const std::size_t entry = ifd1 + 2 + 12 * i;
            if (GetLE(tiff, entry, 2) == 513) offset = GetLE(tiff, entry + 8, 4);
            if (GetLE(tiff, entry, 2) == 514) length = GetLE(tiff, entry + 8, 4);
        }
        // A missing length or a range past the end of the TIFF data yields nullptr instead of a
        // decode.
        if (length == 0 || offset + length > tiff.size()) return nullptr;
        return jpeg::DecodeThumbnail(tiff.data() + offset, length);
    }
    return nullptr;
}

std::filesystem::path PhotosDir() { return std::filesystem::path(KV_PHOTOS_DIR); }

}  // namespace kv::test
