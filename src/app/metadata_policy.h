// What the metadata policies "alles außer Standort und Seriennummern" and "in sRGB umwandeln"
// do to a loaded image.
#pragma once

#include <string>

namespace kv {

class TIOParams;
class TImgBitmap;

/// Removes where the picture was taken and who owns the camera: the GPS fields, the body and
/// lens serial numbers and the owner's name of the EXIF record, the maker note (which keeps its
/// own copy of the serial number), the location datasets of IPTC and the same properties of the
/// XMP packet. Everything else stays.
void RemoveLocationAndSerials(TIOParams& Params);

/// The XMP packet without the location, GPS, serial number and owner properties, whatever
/// prefix their namespace has: elements (with their content) and attributes alike.
std::string XmpWithoutLocationAndSerials(const std::string& Packet);

/// Converts the pixels of Bitmap from its embedded RGB profile to sRGB and makes the compact
/// sRGB profile the image's profile. An image without a profile, or with one that describes
/// sRGB, keeps its pixels; one with a profile that is no RGB profile (grey, CMYK) keeps pixels
/// and profile. Without a profile, a PNG's gAMA and cHRM chunks describe the space: the pixels
/// are converted through it and the chunks give way to an sRGB chunk. Returns true when the
/// pixels changed.
bool ConvertImageToSRGB(TImgBitmap& Bitmap, TIOParams& Params);

}  // namespace kv
