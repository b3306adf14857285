#include "metadata_policy.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "imageio/jpeg/exif_carry.h"
#include "imaging/bitmap.h"
#include "imaging/color_management.h"
#include "imaging/io_params.h"

namespace kv {

namespace {

// IPTC record 2: sub-location, city, province or state, country code, country.
constexpr std::array<std::uint8_t, 5> kIptcLocationDatasets = {92, 90, 95, 100, 101};

// XMP properties by local name; every property whose name starts with "GPS" goes as well.
constexpr std::array<std::string_view, 13> kXmpDropped = {
    "SerialNumber",    "LensSerialNumber", "BodySerialNumber",
    "CameraOwnerName", "OwnerName",        "City",
    "State",           "Country",          "CountryCode",
    "Location",        "LocationCreated",  "LocationShown",
    "Sublocation"};

bool DroppedXmpName(std::string_view QualifiedName) {
    const std::size_t colon = QualifiedName.find(':');
    const std::string_view local =
        colon == std::string_view::npos ? QualifiedName : QualifiedName.substr(colon + 1);
    if (local.starts_with("GPS")) return true;
    return std::find(kXmpDropped.begin(), kXmpDropped.end(), local) != kXmpDropped.end();
}

bool IsNameChar(char c) { return c != '\0' && std::strchr(" \t\r\n/>=<\"'", c) == nullptr; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the element that starts at Open (just past its closing '>'), or npos when the
// packet ends first.
std::size_t ElementEnd(const std::string& Xml, std::size_t Open, std::string_view Name) {
    std::size_t depth = 0;
    std::size_t p = Open;
    while (p < Xml.size()) {
        const std::size_t lt = Xml.find('<', p);
        if (lt == std::string::npos) return std::string::npos;
        const bool closing = lt + 1 < Xml.size() && Xml[lt + 1] == '/';
        std::size_t n = lt + (closing ? 2 : 1);
        const std::size_t nameStart = n;
        while (n < Xml.size() && IsNameChar(Xml[n])) ++n;
        const bool same = std::string_view(Xml).substr(nameStart, n - nameStart) == Name;
        // The tag's end, past quoted values that may hold '>'.
        char quote = 0;
        while (n < Xml.size() && (quote != 0 || Xml[n] != '>')) {
            if (quote != 0 && Xml[n] == quote)
                quote = 0;
            else if (quote == 0 && (Xml[n] == '"' || Xml[n] == '\''))
                quote = Xml[n];
            ++n;
        }
        if (n >= Xml.size()) return std::string::npos;
        const bool selfClosing = Xml[n - 1] == '/';
        if (same && !closing && !selfClosing) ++depth;
        if (same && closing) --depth;
        if (same && ((!closing && selfClosing && depth == 0) || (closing && depth == 0)))
            return n + 1;
        p = n + 1;
    }
    return std::string::npos;
}

}  // namespace

std::string XmpWithoutLocationAndSerials(const std::string& Packet) {
    std::string out;
    out.reserve(Packet.size());
    std::size_t p = 0;
    while (p < Packet.size()) {
        const std::size_t lt = Packet.find('<', p);
        if (lt == std::string::npos) {
            out.append(Packet, p, std::string::npos);
            break;
        }
        out.append(Packet, p, lt - p);
        // Comments, processing instructions and closing tags are copied as they are.
        if (lt + 1 >= Packet.size() || !IsNameChar(Packet[lt + 1])) {
            const std::size_t gt = Packet.find('>', lt);
            const std::size_t end = gt == std::string::npos ? Packet.size() : gt + 1;
            out.append(Packet, lt, end - lt);
            p = end;
            continue;
        }
        std::size_t n = lt + 1;
        while (n < Packet.size() && IsNameChar(Packet[n])) ++n;
        const std::string_view name = std::string_view(Packet).substr(lt + 1, n - lt - 1);
        if (DroppedXmpName(name)) {
            const std::size_t end = ElementEnd(Packet, lt, name);
            // A damaged packet loses the rest rather than keep what it was asked to drop.
            if (end == std::string::npos) break;
            p = end;
            continue;
        }
        // A kept element: copy its tag without the dropped attributes.
        out.append(Packet, lt, n - lt);
        p = n;
        while (p < Packet.size() && Packet[p] != '>') {
            std::size_t a = p;
            while (a < Packet.size() && IsSpace(Packet[a])) ++a;
            if (a >= Packet.size() || !IsNameChar(Packet[a])) {
                out.append(Packet, p, a + (a < Packet.size() && Packet[a] != '>') - p);
                p = a + (a < Packet.size() && Packet[a] != '>');
                continue;
            }
            std::size_t e = a;
            while (e < Packet.size() && IsNameChar(Packet[e])) ++e;
            const std::string_view attribute = std::string_view(Packet).substr(a, e - a);
            std::size_t v = e;
            while (v < Packet.size() && (IsSpace(Packet[v]) || Packet[v] == '=')) ++v;
            if (v < Packet.size() && (Packet[v] == '"' || Packet[v] == '\'')) {
                const std::size_t close = Packet.find(Packet[v], v + 1);
                v = close == std::string::npos ? Packet.size() : close + 1;
            } else {
                v = e;  // an attribute without a value
            }
            if (!DroppedXmpName(attribute)) out.append(Packet, p, v - p);
            p = v;
        }
        if (p < Packet.size()) out.push_back('>');
        ++p;
    }
    return out;
}

void RemoveLocationAndSerials(TIOParams& Params) {
#define KV_DROP_GPS(Name, Dir, Tag, Type, Count, Write, ...) \
    if constexpr (TExifDirectory::Dir == TExifDirectory::GPS) Params.Set##Name(__VA_ARGS__);
#define KV_DROP_GPS_STRING(Name, Dir, Tag, Type, Count, Write) \
    KV_DROP_GPS(Name, Dir, Tag, Type, Count, Write, std::string())
    KV_EXIF_STRING_FIELDS(KV_DROP_GPS_STRING)
    KV_EXIF_INT_FIELDS(KV_DROP_GPS)
    KV_EXIF_DOUBLE_FIELDS(KV_DROP_GPS)
#undef KV_DROP_GPS_STRING
#undef KV_DROP_GPS
    Params.SetEXIF_BodySerialNumber({});
    Params.SetEXIF_LensSerialNumber({});
    Params.SetEXIF_CameraOwnerName({});
    Params.EXIF_MakerNote.clear();
    // The source's block loses the same entries, and the whole GPS IFD with its pointer: the
    // owner's name and the serial numbers where the standard puts them, where some cameras put
    // them (IFD0), and the camera serial number of DNG-style IFD0s.
    static constexpr TExifEntryRef kDroppedEntries[] = {
        {TExifDirectory::IFD0, 34853}, {TExifDirectory::Exif, 37500},
        {TExifDirectory::Exif, 42032}, {TExifDirectory::Exif, 42033},
        {TExifDirectory::Exif, 42037}, {TExifDirectory::IFD0, 42032},
        {TExifDirectory::IFD0, 42033}, {TExifDirectory::IFD0, 42037},
        {TExifDirectory::IFD0, 50735}};
    if (!Params.EXIF_SourceBlock.empty() &&
        !RemoveEXIFEntries(Params.EXIF_SourceBlock, kDroppedEntries))
        Params.EXIF_SourceBlock.clear();

    TIPTCInfoList& iptc = Params.IPTC_Info;
    bool changed = false;
    for (int i = iptc.Count() - 1; i >= 0; --i) {
        const TIPTCInfo& item = iptc.Items(i);
        if (item.Recnum == 2 &&
            std::find(kIptcLocationDatasets.begin(), kIptcLocationDatasets.end(), item.Dataset) !=
                kIptcLocationDatasets.end()) {
            iptc.DeleteItem(i);
            changed = true;
        }
    }
    if (changed) iptc.SetUserChanged(true);

    if (!Params.XMP_Info.empty()) Params.XMP_Info = XmpWithoutLocationAndSerials(Params.XMP_Info);
}

namespace {

int ColourStrideOf(const TImgBitmap& Bitmap) {
    return Bitmap.PixelFormat() == TPixelFormat::pf24RGB   ? 3
           : Bitmap.PixelFormat() == TPixelFormat::pf32RGB ? 4
                                                           : 0;
}

// A PNG without a profile whose gAMA or cHRM chunk describes another space than sRGB: the pixels
// are converted through a profile built from the chunks, which then give way to an sRGB chunk.
bool ConvertPngChunksToSRGB(TImgBitmap& Bitmap, TIOParams& Params) {
    const bool hasChromaticities = Params.PNG_Chromaticities != std::array<std::uint32_t, 8>{};
    if (Params.PNG_SRGBIntent >= 0 || (Params.PNG_Gamma == 0 && !hasChromaticities)) return false;
    // gAMA 1/2.2 alone is how many programs mark sRGB: those pixels stay as they are.
    constexpr std::uint32_t kSRGBGamma = 45455, kSRGBGammaTolerance = 500;
    if (!hasChromaticities && Params.PNG_Gamma + kSRGBGammaTolerance >= kSRGBGamma &&
        Params.PNG_Gamma <= kSRGBGamma + kSRGBGammaTolerance)
        return false;
    const int stride = ColourStrideOf(Bitmap);
    if (stride == 0) return false;
    const std::vector<std::uint8_t> source = cms::ProfileOfPngChunks(
        Params.PNG_Gamma, hasChromaticities ? Params.PNG_Chromaticities.data() : nullptr);
    const cms::TSRGBConversion result =
        cms::ConvertToSRGB(source.data(), source.size(), Bitmap.Width(), Bitmap.Height(), stride,
                           [&Bitmap](int y) { return Bitmap.ScanLine(y); });
    if (result == cms::TSRGBConversion::NotSupported) return false;
    Params.PNG_Gamma = 0;
    Params.PNG_Chromaticities = {};
    Params.PNG_SRGBIntent = 0;  // perceptual, as converted
    const std::vector<std::uint8_t>& compact = cms::CompactSRGBProfile();
    Params.InputICCProfile().LoadFromBuffer(compact.data(), compact.size());
    Bitmap.SetColorProfile(compact);
    return result == cms::TSRGBConversion::Converted;
}

}  // namespace

bool ConvertImageToSRGB(TImgBitmap& Bitmap, TIOParams& Params) {
    TICCProfile* profile = Params.InputICCProfileOpt();
    // An embedded profile takes precedence over the PNG colour chunks.
    if (profile == nullptr || profile->IsEmpty()) return ConvertPngChunksToSRGB(Bitmap, Params);
    if (!profile->IsValid()) return false;
    const int stride = ColourStrideOf(Bitmap);
    if (stride == 0) return false;
    bool converted = false;
    if (!profile->Applied()) {
        const std::vector<std::uint8_t>& raw = profile->Raw();
        const cms::TSRGBConversion result =
            cms::ConvertToSRGB(raw.data(), raw.size(), Bitmap.Width(), Bitmap.Height(), stride,
                               [&Bitmap](int y) { return Bitmap.ScanLine(y); });
        if (result == cms::TSRGBConversion::NotSupported) return false;
        converted = result == cms::TSRGBConversion::Converted;
    }
    const std::vector<std::uint8_t>& compact = cms::CompactSRGBProfile();
    profile->LoadFromBuffer(compact.data(), compact.size());
    Bitmap.SetColorProfile(compact);
    return converted;
}

}  // namespace kv
