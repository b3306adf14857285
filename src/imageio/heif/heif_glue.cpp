#include "heif_glue.h"

#include "imaging/stream.h"

namespace kv::heif_glue {

namespace {

TStreamSource& SourceOf(void* userdata) { return *static_cast<TStreamSource*>(userdata); }

std::int64_t GetPosition(void* userdata) {
    TStreamSource& source = SourceOf(userdata);
    try {
        return source.Stream->Position() - source.Start;
    } catch (...) {
        // libheif has no way to hear of a failure here; the next read reports it.
        return source.Size;
    }
}

int Read(void* data, std::size_t size, void* userdata) {
    TStreamSource& source = SourceOf(userdata);
    try {
        const auto count = static_cast<std::int64_t>(size);
        return source.Stream->Read(data, count) == count ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

int Seek(std::int64_t position, void* userdata) {
    TStreamSource& source = SourceOf(userdata);
    if (position < 0 || position > source.Size) return 1;
    try {
        source.Stream->SetPosition(source.Start + position);
        return 0;
    } catch (...) {
        return 1;
    }
}

// The stream does not grow: libheif asks before reading beyond what it has seen so far.
heif_reader_grow_status WaitForFileSize(std::int64_t target, void* userdata) {
    return target <= SourceOf(userdata).Size ? heif_reader_grow_status_size_reached
                                             : heif_reader_grow_status_size_beyond_eof;
}

constexpr heif_reader kStreamReader = {1, GetPosition, Read, Seek, WaitForFileSize};

bool Fits(std::size_t size, std::int64_t limit) {
    return limit >= 0 && static_cast<std::uint64_t>(size) <= static_cast<std::uint64_t>(limit);
}

}  // namespace

void InitLibrary() {
    // heif_init registers the built-in decoders under a lock; without it libheif does so lazily
    // on first use, which two loading threads could race.
    static const bool initialised = (heif_init(nullptr), true);
    (void)initialised;
}

heif_error ReadFromStream(heif_context* Context, TStreamSource& Source) {
    return heif_context_read_from_reader(Context, &kStreamReader, &Source, nullptr);
}

std::vector<std::uint8_t> MetadataBlock(const heif_image_handle* Handle, heif_item_id Id,
                                        std::int64_t Limit) {
    const std::size_t size = heif_image_handle_get_metadata_size(Handle, Id);
    if (size == 0 || !Fits(size, Limit)) return {};
    std::vector<std::uint8_t> data(size);
    if (heif_image_handle_get_metadata(Handle, Id, data.data()).code != heif_error_Ok) return {};
    return data;
}

std::vector<std::uint8_t> IccProfile(const heif_image_handle* Handle, std::int64_t Limit) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(Handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
    const std::size_t size = heif_image_handle_get_raw_color_profile_size(Handle);
    if (size == 0 || !Fits(size, Limit)) return {};
    std::vector<std::uint8_t> data(size);
    if (heif_image_handle_get_raw_color_profile(Handle, data.data()).code != heif_error_Ok)
        return {};
    return data;
}

}  // namespace kv::heif_glue
