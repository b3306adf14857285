// libFuzzer target: carrying an EXIF block over to an output. The input is an EXIF APP1 payload
// ("Exif" header and TIFF structure): it is read, kept with the changes an optimisation makes
// (the pixels turned upright and resized, the thumbnail encoded anew or dropped, the location
// and maker note removed as a policy removes them), written and read again. What must hold
// besides "no crash, leak or hang": the reader keeps the block whole; a block carried with
// nothing to change is the source byte for byte; what the writers get reads again, and a carried
// block is never larger than the size it was given; removing entries never makes a block larger
// and leaves it readable.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "imageio/jpeg/exif.h"
#include "imageio/jpeg/exif_carry.h"

namespace {

// A thumbnail "codec" that makes a tiny bitmap from the first two bytes of the thumbnail and
// encodes one as four bytes.
void InstallStandInCodec() {
    kv::TExifThumbnailCodec codec;
    codec.Decode = [](const std::uint8_t* data,
                      std::size_t size) -> std::unique_ptr<kv::TImgBitmap> {
        if (size < 2) return nullptr;
        return std::make_unique<kv::TImgBitmap>(data[0] % 8 + 1, data[1] % 8 + 1,
                                                kv::TPixelFormat::pf24RGB);
    };
    codec.Encode = [](const kv::TImgBitmap& bmp) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(bmp.Width() - 1),
                                         static_cast<std::uint8_t>(bmp.Height() - 1), 0xFF, 0xD9};
    };
    kv::SetExifThumbnailCodec(std::move(codec));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static const bool installed = (InstallStandInCodec(), true);
    (void)installed;

    kv::TIOParams params;
    if (!kv::DecodeEXIFBlock(params, Data, Size)) return 0;
    const std::vector<std::uint8_t> source = params.EXIF_SourceBlock;
    if (source.size() + kv::kEXIFHeaderSize != Size) std::abort();
    params.EXIF_KeepSourceBlock = true;

    // Nothing changed: the block comes back as it was, when it fits.
    {
        kv::TExifCarryPatch same;
        const std::vector<std::uint8_t> out = kv::PatchEXIFBlock(source, same);
        if (!out.empty() && out != source) std::abort();
    }

    // The pixels were turned upright and made smaller; a JPEG segment's size.
    params.SetEXIF_Orientation(1);
    constexpr std::size_t kMax = 65533;
    const std::vector<std::uint8_t> written = kv::EXIFBlockToWrite(params, 300, 200, true, kMax);
    kv::TIOParams back;
    if (!kv::DecodeEXIFBlock(back, written.data(), written.size())) std::abort();
    // Only the block built from the record (when the source's could not be carried) may be larger.
    if (written.size() > kMax && written != kv::EncodeEXIFBlock(params, true)) std::abort();

    // The location and the maker note removed, as the policy does.
    std::vector<std::uint8_t> removed = source;
    static constexpr kv::TExifEntryRef kRemove[] = {{kv::TExifDirectory::IFD0, 34853},
                                                    {kv::TExifDirectory::Exif, 37500},
                                                    {kv::TExifDirectory::Exif, 42033}};
    if (kv::RemoveEXIFEntries(removed, kRemove)) {
        if (removed.size() > source.size()) std::abort();
        std::vector<std::uint8_t> payload(Data, Data + kv::kEXIFHeaderSize);
        payload.insert(payload.end(), removed.begin(), removed.end());
        kv::TIOParams again;
        if (!kv::DecodeEXIFBlock(again, payload.data(), payload.size())) std::abort();
    }
    return 0;
}
