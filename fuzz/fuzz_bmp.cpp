// libFuzzer target: the BMP reader through TImageIO::LoadFromStream, checked as
// load_round_trip.h says.
#include "load_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    return kv::fuzz::LoadAndRoundTrip(Data, Size, kv::ioBMP);
}
